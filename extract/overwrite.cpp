// overwrite.cpp: PrepareTargetFile, the overwrite dialog's callback and its texts.
#include <stdint.h>

#include "overwrite.h"

#include "corebinding.h"
#include "pathhelpers.h"
#include "extractstate.h"
#include "localformat.h"
#include "progresswindow.h"
#include "runreport.h"

OverwriteState g_overwrite = {kOverwriteAsk, 0};

// Appends text, cutting it where the buffer ends: the descriptions are display texts, and
// a long file name is cut at its end rather than overrunning anything.
static void AppendCut(wchar_t *out, size_t capacity, const wchar_t *text) {
  size_t used = TextLength(out);
  while (*text != 0 && used + 1 < capacity) out[used++] = *text++;
  out[used] = 0;
}

static void AppendNumber(wchar_t *out, size_t capacity, uint64_t value, int minimumDigits) {
  wchar_t digits[24];
  int count = 0;
  do {
    digits[count++] = (wchar_t)(L'0' + value % 10);
    value /= 10;
  } while (value != 0 || count < minimumDigits);
  wchar_t text[24];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = 0;
  AppendCut(out, capacity, text);
}

// Appends the evaluated text; variable references and language keys resolve, and a "%"
// that comes out of them is shown as it is: nothing here is a format string.
static void AppendEvaluated(wchar_t *out, size_t capacity, const wchar_t *text) {
  wchar_t evaluated[kWholePathUnits];
  EvalVarBuf(text, evaluated, sizeof evaluated);
  AppendCut(out, capacity, evaluated);
}

// size with the digit grouping of the user's locale ("60.000.000" for a German user).
static void AppendSize(wchar_t *out, size_t capacity, uint64_t size) {
  wchar_t grouped[48];
  FormatLocalNumber(size, 0, grouped, 48);
  AppendCut(out, capacity, grouped);
}

// The user's short date and time of day (no seconds), as the locale writes them.
static void AppendDateTime(wchar_t *out, size_t capacity, const SYSTEMTIME *local) {
  wchar_t text[80];
  if (GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, local, nullptr, text, 80, nullptr) == 0) {
    text[0] = 0;
    AppendNumber(text, 80, local->wYear, 4);
    AppendCut(text, 80, L"-");
    AppendNumber(text, 80, local->wMonth, 2);
    AppendCut(text, 80, L"-");
    AppendNumber(text, 80, local->wDay, 2);
  }
  AppendCut(out, capacity, text);
  AppendCut(out, capacity, L" ");
  if (GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, local, nullptr, text, 80) == 0) {
    text[0] = 0;
    AppendNumber(text, 80, local->wHour, 2);
    AppendCut(text, 80, L":");
    AppendNumber(text, 80, local->wMinute, 2);
  }
  AppendCut(out, capacity, text);
}

void FormatFileDescription(const wchar_t *name, uint64_t size, const FILETIME *utc, wchar_t *out,
                           size_t capacity) {
  SYSTEMTIME universal = {}, local = {};
  FileTimeToSystemTime(utc, &universal);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) local = universal;
  out[0] = 0;
  // "%CURFILENAME% (<size> #Bytes), #Modified <date> <time>", the parts put in by hand.
  // The unit is the translation's word, written so that it needs no plural forms.
  AppendCut(out, capacity, name);
  AppendCut(out, capacity, L" (");
  AppendSize(out, capacity, size);
  AppendEvaluated(out, capacity, L" #Bytes), #Modified ");
  AppendDateTime(out, capacity, &local);
}

void SetOverwriteTexts(const wchar_t *targetPath, DWORD sizeLow, DWORD sizeHigh, const DWORD *timeHigh,
                       const DWORD *timeLow) {
  wchar_t name[kWholePathUnits];
  CopyShowable(FileNamePart(targetPath), name, kWholePathUnits);
  SetVarLiteral(L"CURFILENAME", name);
  // The name and the numbers are put in as they are: nothing of them is a format. The
  // language words are evaluated as the text is composed, so the whole text is stored
  // literal: a "#" or "%" in the name stays as it is. Both texts are always this file's:
  // one whose facts cannot be read is named without them, never with another's.
  wchar_t text[kWholePathUnits];
  wchar_t form[kSystemPathUnits];
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(SystemPathForm(targetPath, form), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    uint64_t existingSize = ((uint64_t)found.nFileSizeHigh << 32) | found.nFileSizeLow;
    FormatFileDescription(name, existingSize, &found.ftLastWriteTime, text, kWholePathUnits);
  } else {
    CopyText(text, kWholePathUnits, name);
  }
  SetVarLiteral(L"QVDLGOVERFILE1", text);

  FILETIME archived = {*timeLow, *timeHigh};
  uint64_t archivedSize = ((uint64_t)sizeHigh << 32) | sizeLow;
  FormatFileDescription(name, archivedSize, &archived, text, kWholePathUnits);
  SetVarLiteral(L"QVDLGOVERFILE3", text);
}

int WINAPI OverwriteDlgCallback(int event, HWND dialog, int value) {
  if (event != QV_EVENT_COMMAND) return 0;
  if (value == kOverwriteStopButton) return AskAbortExtraction(dialog) ? kOverwriteStop : 0;
  if (value == kOverwriteReplaceButton || value == kOverwriteSkipButton) {
    bool forAll = SendMessageW(QVDlgGetDlgItem(dialog, kOverwriteForAllBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
    if (value == kOverwriteReplaceButton) return forAll ? kOverwriteReplaceAll : kOverwriteReplace;
    return forAll ? kOverwriteSkipAll : kOverwriteSkip;
  }
  return 0;
}

int PrepareTargetFile(wchar_t *targetPath, DWORD sizeLow, DWORD sizeHigh, DWORD *timeHigh, DWORD *timeLow) {
  wchar_t local[kWholePathUnits];
  CopyText(local, kWholePathUnits, targetPath);
  int answer = CheckFileProp(0, local, sizeof local);
  if (answer == QV_FILEPROP_SKIP) {
    ReportLine(L"Skipped by rule: ", targetPath);
    return kFileSkip;
  }
  if (answer == QV_FILEPROP_REDIRECTED) CopyText(targetPath, kWholePathUnits, local);

  // One look at the target: under Wine each look for a name that does not exist yet reads
  // its whole folder, which is most of the time a payload of many small files takes.
  wchar_t form[kSystemPathUnits];
  const wchar_t *system = SystemPathForm(targetPath, form);
  DWORD attributes = GetFileAttributesW(system);
  // A folder where the file goes is no file to keep or replace: the write fails and says
  // so, whatever the policy (the file would be missing).
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    g_overwrite.extractedFiles++;
    return kFileWrite;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (g_overwrite.mode == kOverwriteNone) {
      ReportLine(L"Skipped, exists: ", targetPath);
      return kFileSkip;
    }
    // A folder where the file goes is nothing to replace: the write reports it with a
    // message of its own, and Try again, Continue and Cancel.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      g_overwrite.extractedFiles++;
      return kFileWrite;
    }
    if (g_overwrite.mode == kOverwriteAsk) {
      wchar_t shown[kWholePathUnits];
      CopyShowable(targetPath, shown, kWholePathUnits);
      SetVarLiteral(L"CURFILE", shown);
      SetOverwriteTexts(targetPath, sizeLow, sizeHigh, timeHigh, timeLow);
      SetVar(L"QVDLGOVERFILE2", L"#Location %CURFILE%");
      int result = ShowDialogBox(L"dlgoverwrite", OverwriteDlgCallback);
      if (result == kOverwriteStop || result == QV_DIALOG_NOT_CREATED) return kFileStop;
      if (result == kOverwriteReplaceAll) g_overwrite.mode = kOverwriteAll;
      if (result == kOverwriteSkipAll) g_overwrite.mode = kOverwriteNone;
      if (result == kOverwriteSkip || result == kOverwriteSkipAll) {
        ReportLine(L"Skipped, exists: ", targetPath);
        return kFileSkip;
      }
    }
    attributes = GetFileAttributesW(system); // as it is now, after the question
  }

  // What stands in the file's place (a file link among others) is removed as itself when
  // the file is written (ArchiveWriteEntry).
  StripFileName(local);
  if (!IsFolder(local)) CreateFolderPath(local);
  g_overwrite.extractedFiles++;
  return kFileWrite;
}

// extractpayload.cpp: ExtractPayload and the worker that writes the payload's entries.
#include "extractpayload.h"

#include "../archive/archiveaccess.h"
#include "../runtime/corebinding.h"
#include "../script/scriptstate.h"
#include "../stub/pathhelpers.h"
#include "../stub/runtimeunpack.h"
#include "../stub/startupstate.h"
#include "errortext.h"

ExtractionState g_extraction;

enum { kMessageUnits = 2 * kWholePathUnits }; // an evaluated text and a whole path
static const UINT kCreateErrorStyle = MB_CANCELTRYCONTINUE | MB_ICONERROR | MB_DEFBUTTON2;

int ProgressPosition(uint64_t done, uint64_t total) { return (int)(done * 100 / total); }

void ShowExtractName(const wchar_t *name) {
  wchar_t text[kWholePathUnits];
  SetVar(L"EXTNAME", name);
  EvalVarBuf(L"%QVEXTTEXT%", text, sizeof text);
  SendMessageW(g_extraction.progressLabel, WM_SETTEXT, 0, (LPARAM)text);
}

void UpdateExtractProgress(void) {
  if (g_extraction.progressTotal == 0) return;
  int position = ProgressPosition(g_extraction.progressDone, g_extraction.progressTotal);
  SendMessageW(g_extraction.progressBar, WM_USER + 2, (WPARAM)position, 0); // PBM_SETPOS
}

// Evaluates key into message and appends detail (a path or an entry name), cutting
// nothing: the buffer holds a whole evaluated text and a whole path.
static void ComposeMessage(wchar_t *message, const wchar_t *key, const wchar_t *detail) {
  EvalVarBuf(key, message, kWholePathUnits * sizeof(wchar_t));
  AppendText(message, kMessageUnits, detail);
}

// Finishes one entry's progress units.
static void AdvanceProgress(uint64_t units) {
  g_extraction.progressDone += units;
  UpdateExtractProgress();
}

// Writes one released file entry at target. Returns 0 to go on, or the result to stop
// with (11, or the close's Win32 error).
static int WriteEntry(ArchiveSession *session, UInt32 index, const wchar_t *target, size_t offset,
                      size_t size, const FILETIME *modified, bool hasTime, wchar_t *message) {
  CSzFile output;
  for (;;) {
    File_Construct(&output);
    if (OutFile_OpenW(&output, target) == 0) break;
    ComposeMessage(message, L"#errorcreatefile", target);
    int answer = MessageBoxW(nullptr, message, g_startup.title, kCreateErrorStyle);
    if (answer == IDTRYAGAIN) continue;
    if (answer == IDCONTINUE) {
      AdvanceProgress((uint64_t)size + 1);
      return kExtractOk;
    }
    return kExtractFailed;
  }

  int result = kExtractOk;
  size_t written = size;
  if (size != 0 &&
      (File_Write(&output, session->blockBuffer + offset, &written) != 0 || written != size)) {
    ComposeMessage(message, L"#errorwritefile", target);
    ShowErrorText(message);
    result = kExtractFailed;
  }
  AdvanceProgress((uint64_t)size + 1);
  if (hasTime) {
    FILETIME created, accessed, lastWrite;
    if (GetFileTime(output.handle, &created, &accessed, &lastWrite))
      SetFileTime(output.handle, &created, &accessed, modified);
  }
  WRes closed = File_Close(&output);
  if (result != kExtractOk) return result;
  if (closed != 0) return (int)closed;
  DWORD attributes = 0;
  if (ArchiveAttributes(session, index, &attributes)) SetFileAttributesW(target, attributes);
  return kExtractOk;
}

int ExtractArchiveFiles(void) {
  ExtractionState *x = &g_extraction;
  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  int result = ArchiveOpenFile(&session, x->packagePath);
  if (result == kArchiveOk) result = ArchiveSeekFile(&session, x->payloadOffset ? *x->payloadOffset : 0);
  if (result == kArchiveOk) result = ArchiveAttachLookAhead(&session);
  ArchiveInitDatabase(&session);
  if (result == kArchiveOk) result = ArchiveOpenDatabase(&session);

  wchar_t target[kWholePathUnits];
  wchar_t message[kMessageUnits];
  if (result == kArchiveOk) {
    UInt32 count = ArchiveEntryCount(&session);
    x->progressDone = 0;
    x->progressTotal = 0;
    for (UInt32 i = 0; i < count; ++i)
      x->progressTotal += ArchiveIsFolder(&session, i) ? 1 : ArchiveEntrySize(&session, i) + 1;
    DWORD timeHigh = 0, timeLow = 0;

    for (UInt32 index = 0; index < count && result == kExtractOk; ++index) {
      size_t offset = 0, size = 0;
      size_t nameLength = ArchiveNameLength(&session, index);
      CopyText(target, kWholePathUnits, x->destination);
      size_t nameStart = TextLength(target);
      if (nameStart == 0 || target[nameStart - 1] != L'\\') ++nameStart;
      if (nameLength >= kEntryNameLimit) {
        result = kExtractFailed;
        break;
      }
      if (x->cancel) {
        result = kExtractCancelled;
        break;
      }
      // Destination, backslash and name must fit the buffer: refused, never cut.
      if (nameStart + nameLength > kWholePathUnits) {
        ArchiveCopyName(&session, index, message + kWholePathUnits);
        ComposeMessage(message, L"#invalidfilename ", message + kWholePathUnits);
        ShowErrorText(message);
        result = kExtractFailed;
        break;
      }
      AddTrailingBackslash(target);
      wchar_t *name = target + nameStart;
      ArchiveCopyName(&session, index, name);
      // An entry that would land outside the destination is refused before anything of
      // it is written.
      if (!IsContainedEntryName(name)) {
        ComposeMessage(message, L"#invalidfilename ", name);
        ShowErrorText(message);
        result = kExtractFailed;
        break;
      }
      if (!x->silent) ShowExtractName(name);
      result = ArchiveExtractEntry(&session, index, &offset, &size);
      if (result != kArchiveOk) break;

      for (wchar_t *p = name; *p != 0; ++p) {
        if (*p != L'/') continue;
        *p = 0;
        if (g_script.createFolders) CreateFolderPath(target);
        *p = L'\\';
      }
      if (ArchiveIsFolder(&session, index)) {
        if (g_script.createFolders) {
          CreateFolderPath(target);
          if (g_script.logCreatedFolders) AddUninstLog(1, target);
        }
        AdvanceProgress(1);
        continue;
      }
      FILETIME modified = {timeLow, timeHigh};
      bool hasTime = ArchiveModificationTime(&session, index, &modified);
      if (hasTime) {
        timeHigh = modified.dwHighDateTime;
        timeLow = modified.dwLowDateTime;
      }
      int answer = x->perFile(target, (DWORD)size, 0, &timeHigh, &timeLow);
      if (answer == kFileStop) x->cancel = 1;
      if (x->cancel) {
        result = kExtractCancelled;
        break;
      }
      if (answer == kFileSkip) {
        AdvanceProgress((uint64_t)size + 1);
        continue;
      }
      result = WriteEntry(&session, index, target, offset, size, &modified, hasTime, message);
    }
  }

  ArchiveReleaseBlock(&session);
  if (result != kExtractOk && !x->cancel) ShowArchiveError(result);
  ArchiveReleaseRest(&session);
  return result;
}

int ExtractPayload(const wchar_t *packagePath, const wchar_t *destination, const uint32_t *payloadOffset,
                   bool silent, DialogCallback progressCallback, PerFileCallback perFile) {
  ExtractionState *x = &g_extraction;
  x->cancel = 0;
  x->progressWindow = nullptr;
  x->silent = silent;
  x->packagePath = packagePath;
  x->destination = destination;
  x->payloadOffset = payloadOffset;
  x->perFile = perFile;
  if (!IsFolder(destination)) CreateFolderPath(destination);
  if (silent) return ExtractArchiveFiles();

  ShowProgressBox(progressCallback);
  int result = ExtractArchiveFiles();
  // Without a window (its creation failed) there is nothing to close; a null handle would
  // post the message to this thread's own queue, where a later page could take it.
  if (x->progressWindow != nullptr) PostMessageW(x->progressWindow, QV_WM_CLOSEPROGRESS, 0, 0);
  return result;
}

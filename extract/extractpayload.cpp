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

// A file that could not be written completely: says so, naming it.
static void ReportWriteFailure(wchar_t *message, const wchar_t *target) {
  ComposeMessage(message, L"#errorwritefile", target);
  ShowErrorText(message);
}

// Writes a streamed entry piece by piece, as its block is decoded, and advances the
// progress with each piece (units counts them). Returns 0; 11 after a write failure,
// which it reports; or the reader's code when the entry's data turn out damaged.
static int WriteStreamedEntry(ArchiveSession *session, CSzFile *output, const wchar_t *target,
                              wchar_t *message, uint64_t *units) {
  for (;;) {
    const Byte *data = nullptr;
    size_t got = 0;
    int code = ArchiveReadEntry(session, (size_t)-1, &data, &got);
    if (code != kArchiveOk) return code;
    if (got == 0) return kExtractOk;
    size_t written = got;
    if (File_Write(output, data, &written) != 0 || written != got) {
      ReportWriteFailure(message, target);
      return kExtractFailed;
    }
    *units += got;
    AdvanceProgress(got);
  }
}

// Writes one released file entry at target. Returns 0 to go on, or the result to stop
// with (11, the close's Win32 error, or the reader's code for a damaged streamed entry).
static int WriteEntry(ArchiveSession *session, UInt32 index, const wchar_t *target,
                      const EntryBytes *bytes, const FILETIME *modified, bool hasTime, wchar_t *message) {
  CSzFile output;
  for (;;) {
    File_Construct(&output);
    if (OutFile_OpenW(&output, target) == 0) break;
    ComposeMessage(message, L"#errorcreatefile", target);
    int answer = MessageBoxW(nullptr, message, g_startup.title, kCreateErrorStyle);
    if (answer == IDTRYAGAIN) continue;
    if (answer == IDCONTINUE) {
      AdvanceProgress(bytes->size + 1);
      return kExtractOk;
    }
    return kExtractFailed;
  }

  int result = kExtractOk;
  uint64_t units = 0;
  if (bytes->streamed) {
    result = WriteStreamedEntry(session, &output, target, message, &units);
    // A streamed entry is known good only once its last byte has been checked. A damaged
    // one is not left behind looking like the file: it is removed, and nothing else of
    // the entry is set.
    if (result != kExtractOk && result != kExtractFailed) {
      File_Close(&output);
      DeleteFileW(target);
      return result;
    }
  } else {
    size_t size = (size_t)bytes->size, written = size;
    if (size != 0 &&
        (File_Write(&output, session->blockBuffer + bytes->offset, &written) != 0 || written != size)) {
      ReportWriteFailure(message, target);
      result = kExtractFailed;
    }
  }
  AdvanceProgress(bytes->size + 1 - units);
  if (hasTime) {
    FILETIME created, accessed, lastWrite;
    if (GetFileTime(output.handle, &created, &accessed, &lastWrite))
      SetFileTime(output.handle, &created, &accessed, modified);
  }
  WRes closed = File_Close(&output);
  if (result != kExtractOk) return result;
  if (closed != 0) return (int)closed;
  // Usually the stored attributes are the ones a new file has (archive): reading them is
  // cheap, while setting them costs a round trip to the Wine server for every file.
  DWORD attributes = 0;
  if (ArchiveAttributes(session, index, &attributes) && GetFileAttributesW(target) != attributes)
    SetFileAttributesW(target, attributes);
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
      EntryBytes bytes = {false, 0, 0};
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
      result = ArchiveLocateEntry(&session, index, &bytes);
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
      int answer = x->perFile(target, (DWORD)bytes.size, (DWORD)(bytes.size >> 32), &timeHigh, &timeLow);
      if (answer == kFileStop) x->cancel = 1;
      if (x->cancel) {
        result = kExtractCancelled;
        break;
      }
      if (answer == kFileSkip) {
        AdvanceProgress(bytes.size + 1);
        continue;
      }
      result = WriteEntry(&session, index, target, &bytes, &modified, hasTime, message);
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

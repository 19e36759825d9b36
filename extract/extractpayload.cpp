// extractpayload.cpp: ExtractPayload and the worker that writes the payload's entries.
#include "extractpayload.h"

#include "casecollision.h"
#include "entryname.h"
#include "entrywrite.h"
#include "errortext.h"
#include "linkcheck.h"
#include "pathhelpers.h"
#include "runreport.h"

ExtractionState g_extraction;

static const UINT kCreateErrorStyle = MB_CANCELTRYCONTINUE | MB_ICONERROR | MB_DEFBUTTON2;

bool ExtractionWasCancelled(void) { return g_extraction.cancel != 0 || g_extraction.stopped; }

int ExtractionFailedFiles(void) { return g_extraction.failedFiles; }
const wchar_t *ExtractionFailedNames(void) { return g_extraction.failedNames; }

// Adds a passed-over file to the list; once a path no longer fits, the list ends with
// "..." (the last units of the buffer are kept for it).
static void ListFailedFile(const wchar_t *target) {
  wchar_t *names = g_extraction.failedNames;
  const size_t room = kFailedNamesUnits - 6;
  if (g_extraction.failedNamesFull) return;
  size_t before = TextLength(names);
  bool fits = (before == 0 || AppendText(names, room, L"\r\n")) && AppendText(names, room, target);
  if (fits) return;
  names[before] = 0;
  AppendText(names, kFailedNamesUnits, before != 0 ? L"\r\n..." : L"...");
  g_extraction.failedNamesFull = true;
}

int ExtractionErrorNumber(int result) {
  if (result == kExtractArchiveError) return g_extraction.failure.archiveCode;
  if (result == kExtractCloseFailed) return (int)g_extraction.failure.systemError;
  return kArchiveFailure;
}

// A failure of the archive layer: its code goes beside the result.
static int ArchiveFailed(int code) {
  g_extraction.failure.archiveCode = code;
  return kExtractArchiveError;
}

int ProgressPosition(uint64_t done, uint64_t total) { return (int)(done * 100 / total); }

void ShowExtractName(const wchar_t *name) {
  wchar_t text[kWholePathUnits], shown[kWholePathUnits];
  CopyShowable(name, shown, kWholePathUnits);
  SetVarLiteral(L"EXTNAME", shown); // an entry's name: never evaluated
  EvalVarBuf(L"%QVEXTTEXT%", text, sizeof text);
  SendMessageW(g_extraction.progressLabel, WM_SETTEXT, 0, (LPARAM)text);
}

void UpdateExtractProgress(void) {
  if (g_extraction.progressTotal == 0) return;
  int position = ProgressPosition(g_extraction.progressDone, g_extraction.progressTotal);
  SendMessageW(g_extraction.progressBar, WM_USER + 2, (WPARAM)position, 0); // PBM_SETPOS
}

// Evaluates key into message and appends detail (a path or an entry name) as it is,
// cutting nothing: the buffer holds a whole evaluated text and a whole path. The message
// is shown as it stands; it is never evaluated again.
static void ComposeMessage(wchar_t *message, const wchar_t *key, const wchar_t *detail) {
  EvalVarBuf(key, message, kWholePathUnits * sizeof(wchar_t));
  AppendText(message, kExtractMessageUnits, detail);
}

static void ReportBadName(wchar_t *message, const wchar_t *name) {
  ComposeMessage(message, L"#invalidfilename ", name);
  ShowErrorText(message);
}

// A target path longer than the buffers: the message names it whole (destination and
// name), as far as the message buffer holds it.
static void ReportLongPath(ArchiveSession *session, UInt32 index, wchar_t *message) {
  wchar_t name[kEntryNameLimit];
  ArchiveCopyName(session, index, name);
  MakeFoldersAlongName(name, name, false);
  ComposeMessage(message, L"#pathtoolong ", g_extraction.job.destination);
  AddTrailingBackslash(message);
  AppendText(message, kExtractMessageUnits, name);
  ShowErrorText(message);
}

// Waits while the abort question stands.
static void AwaitAnswer(void) {
  if (g_extraction.resume != nullptr) WaitForSingleObject(g_extraction.resume, INFINITE);
}

// Finishes units of progress, after the abort question when one stands.
static void AdvanceProgress(uint64_t units) {
  AwaitAnswer();
  g_extraction.progressDone += units;
  UpdateExtractProgress();
}

// Counts the pieces of a streamed entry into the progress as they are written; a cancel
// stops the entry between pieces (its incomplete file is removed).
static bool AdvanceByPiece(void *written, uint64_t bytes) {
  *(uint64_t *)written += bytes;
  AdvanceProgress(bytes);
  return !g_extraction.cancel;
}

int SettleWrittenEntry(const EntryWriteOutcome *outcome, const wchar_t *target, wchar_t *message) {
  if (!outcome->writeFailed && outcome->closeError == 0) {
    ReportLine(L"Extracted: ", target);
    return kExtractOk;
  }
  // A close that fails may leave the data short of the disk: the file is named as one
  // that could not be written, and the system's error goes along.
  ComposeMessage(message, L"#errorwritefile", target);
  ShowErrorText(message);
  if (outcome->writeFailed) return kExtractFailed;
  g_extraction.failure.systemError = outcome->closeError;
  return kExtractCloseFailed;
}

// Writes one released file entry at target, asking again while it cannot be created.
// Returns kExtractOk to go on, or the result to stop with.
static int WriteEntry(ArchiveSession *session, UInt32 index, const wchar_t *target, const EntryBytes *bytes,
                      const FILETIME *modified, wchar_t *message) {
  uint64_t written = 0;
  EntryWriteOutcome outcome;
  // A file below the destination must resolve to the same place below its resolved path;
  // one the author's rules redirected elsewhere is not compared.
  const wchar_t *destination = g_extraction.job.destination;
  size_t length = TextLength(destination);
  if (length > 0 && destination[length - 1] == L'\\') --length;
  EntryPlace place = {g_extraction.finalDestination, target + length + 1};
  bool below = TextLength(target) > length + 1 && target[length] == L'\\' &&
               CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, target, (int)length, destination, (int)length) ==
                   CSTR_EQUAL;
  for (;;) {
    int result = ArchiveWriteEntry(session, index, bytes, target, below ? &place : nullptr, modified, AdvanceByPiece,
                                   &written, &outcome);
    if (result != kArchiveOk) return ArchiveFailed(result);
    if (!outcome.createFailed) break;
    ComposeMessage(message, IsFolder(target) ? L"#folderinplace " : L"#errorcreatefile", target);
    int answer = ShowReport(nullptr, message, g_extraction.job.caption, kCreateErrorStyle);
    if (answer == IDTRYAGAIN) continue;
    if (answer != IDCONTINUE) return kExtractFailed;
    // Passed over: the extraction goes on, but the run can no longer end as a success.
    g_extraction.failedFiles++;
    ListFailedFile(target);
    ReportLine(L"Not extracted: ", target);
    AdvanceProgress(bytes->size + 1);
    return kExtractOk;
  }
  AdvanceProgress(bytes->size + 1 - written);
  return SettleWrittenEntry(&outcome, target, message);
}

// One entry: its target path, the name rule, its bytes, its folders, the per-file
// decision and the write. Returns 0 to go on, or the result to stop with.
static int ExtractEntry(ArchiveSession *session, UInt32 index, wchar_t *target, wchar_t *message,
                        DWORD *timeHigh, DWORD *timeLow) {
  const ExtractionJob *job = &g_extraction.job;
  size_t nameLength = ArchiveNameLength(session, index);
  CopyText(target, kWholePathUnits, job->destination);
  size_t nameStart = TextLength(target);
  if (nameStart == 0 || target[nameStart - 1] != L'\\') ++nameStart;
  if (nameLength >= kEntryNameLimit) return kExtractFailed;
  if (g_extraction.cancel) return kExtractCancelled;
  // Destination, backslash and name must fit the buffer: refused, never cut.
  if (nameStart + nameLength > kWholePathUnits) {
    ReportLongPath(session, index, message);
    return kExtractFailed;
  }
  AddTrailingBackslash(target);
  wchar_t *name = target + nameStart;
  ArchiveCopyName(session, index, name);
  // An entry that would land outside the destination is refused before anything of it
  // is written.
  if (CheckEntryName((const char16_t *)name) != kEntryNameOk) {
    ReportBadName(message, name);
    return kExtractFailed;
  }
  if (!job->silent) ShowExtractName(name);
  EntryBytes bytes = {false, nullptr, 0};
  int located = ArchiveLocateEntry(session, index, &bytes);
  if (located != kArchiveOk) return ArchiveFailed(located);

  // A file's folders are made when it is written (PrepareTargetFile: its target may be
  // redirected, and one look at its folder costs less than creating every level again).
  MakeFoldersAlongName(target, name, false);
  if (ArchiveIsFolder(session, index)) {
    if (job->createFolders) {
      if (!IsFolder(target)) CreateFolderPath(target);
      if (job->logCreatedFolders) AddUninstLog(1, target);
    }
    AdvanceProgress(1);
    return kExtractOk;
  }
  // An entry without a time of its own passes the one before on to the per-file decision.
  FILETIME modified = {*timeLow, *timeHigh};
  bool hasTime = ArchiveModificationTime(session, index, &modified);
  if (hasTime) {
    *timeHigh = modified.dwHighDateTime;
    *timeLow = modified.dwLowDateTime;
  }
  int answer = job->perFile(target, (DWORD)bytes.size, (DWORD)(bytes.size >> 32), timeHigh, timeLow);
  if (answer == kFileStop) g_extraction.stopped = true;
  if (ExtractionWasCancelled()) return kExtractCancelled;
  if (answer == kFileSkip) {
    AdvanceProgress(bytes.size + 1);
    return kExtractOk;
  }
  return WriteEntry(session, index, target, &bytes, hasTime ? &modified : nullptr, message);
}

// The separators in an entry's name: how deep below the destination it lies.
static int NameDepth(const wchar_t *name) {
  int depth = 0;
  for (; *name != 0; ++name)
    if (*name == L'/' || *name == L'\\') ++depth;
  return depth;
}

// Copies the name of a folder entry to name, which lies nameStart units into a whole-path
// buffer; false for a file entry, or a name that would not fit.
static bool CopyFolderName(const ArchiveSession *session, UInt32 index, size_t nameStart, wchar_t *name) {
  if (!ArchiveIsFolder(session, index) || nameStart + ArchiveNameLength(session, index) > kWholePathUnits)
    return false;
  ArchiveCopyName(session, index, name);
  return true;
}

// Restores the stored times and attributes of the folder entries once every file is
// written (creating a file in a folder changes the folder's time), deepest first, so that
// a folder's facts are set after everything inside it. target is a work buffer.
static void RestoreFolderFacts(ArchiveSession *session, UInt32 count, wchar_t *target) {
  CopyText(target, kWholePathUnits, g_extraction.job.destination);
  AddTrailingBackslash(target);
  size_t nameStart = TextLength(target);
  wchar_t *name = target + nameStart;
  int deepest = -1;
  for (UInt32 index = 0; index < count; ++index)
    if (CopyFolderName(session, index, nameStart, name) && NameDepth(name) > deepest) deepest = NameDepth(name);
  for (int depth = deepest; depth >= 0; --depth) {
    for (UInt32 index = 0; index < count; ++index) {
      if (!CopyFolderName(session, index, nameStart, name) || NameDepth(name) != depth) continue;
      FILETIME modified;
      DWORD attributes = 0;
      bool hasTime = ArchiveModificationTime(session, index, &modified);
      ArchiveAttributes(session, index, &attributes);
      MakeFoldersAlongName(target, name, false);
      SetFolderFacts(target, hasTime ? &modified : nullptr, attributes);
    }
  }
}

bool MeasurePayload(const wchar_t *packagePath, uint64_t payloadOffset, uint64_t *bytes) {
  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  bool opened = ArchiveOpenAt(&session, packagePath, payloadOffset) == kArchiveOk;
  *bytes = 0;
  if (opened) {
    UInt32 count = ArchiveEntryCount(&session);
    // Each file takes whole clusters on the drive: counted in 4 KiB, the common size.
    for (UInt32 i = 0; i < count; ++i)
      if (!ArchiveIsFolder(&session, i)) *bytes += (ArchiveEntrySize(&session, i) + 4095) / 4096 * 4096;
  }
  ArchiveCleanUp(&session);
  return opened;
}

int ExtractArchiveFiles(void) {
  ExtractionState *x = &g_extraction;
  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  int opened = ArchiveOpenAt(&session, x->job.packagePath, x->job.payloadOffset);
  int result = opened == kArchiveOk ? kExtractOk : ArchiveFailed(opened);

  wchar_t target[kWholePathUnits];
  wchar_t message[kExtractMessageUnits];
  if (result == kExtractOk) {
    UInt32 count = ArchiveEntryCount(&session);
    x->progressDone = 0;
    x->progressTotal = 0;
    for (UInt32 i = 0; i < count; ++i)
      x->progressTotal += ArchiveIsFolder(&session, i) ? 1 : ArchiveEntrySize(&session, i) + 1;
    // Nobody can answer the overwrite question for two names that Windows takes for one:
    // an unattended run refuses such a payload before it writes anything.
    UInt32 first = 0, second = 0;
    if (g_report.unattended && ArchiveFindCaseCollision(&session, &first, &second)) {
      bool folderAndFile = ArchiveIsFolder(&session, first) != ArchiveIsFolder(&session, second);
      ComposeMessage(message, folderAndFile ? L"#namefolderfile " : L"#namecollision ", L"");
      ArchiveCopyName(&session, first, target);
      AppendText(message, kExtractMessageUnits, target);
      AppendText(message, kExtractMessageUnits, L", ");
      ArchiveCopyName(&session, second, target);
      AppendText(message, kExtractMessageUnits, target);
      ShowReport(nullptr, message, x->job.caption, MB_ICONERROR);
      result = kExtractFailed;
    }
    DWORD timeHigh = 0, timeLow = 0;
    for (UInt32 index = 0; index < count && result == kExtractOk; ++index)
      result = ExtractEntry(&session, index, target, message, &timeHigh, &timeLow);
    // After a failure the folders keep the times their files gave them.
    if (result == kExtractOk && x->job.createFolders) RestoreFolderFacts(&session, count, target);
  }

  ArchiveReleaseBlock(&session);
  if (result != kExtractOk && !ExtractionWasCancelled()) ShowExtractionFailure(result);
  ArchiveReleaseRest(&session);
  return result;
}

int ExtractPayload(const ExtractionJob *job) {
  ExtractionState *x = &g_extraction;
  x->job = *job;
  x->cancel = 0;
  x->stopped = false;
  x->failedFiles = 0;
  x->failedNames[0] = 0;
  x->failedNamesFull = false;
  x->failure.archiveCode = kArchiveOk;
  x->failure.systemError = 0;
  x->progressWindow = nullptr;
  if (!IsFolder(job->destination)) CreateFolderPath(job->destination);
  x->finalDestination[0] = 0;
  wchar_t form[kSystemPathUnits];
  HANDLE folder = CreateFileW(SystemPathForm(job->destination, form), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    if (!FinalPathOfHandle(folder, x->finalDestination, kWholePathUnits + 8)) x->finalDestination[0] = 0;
    CloseHandle(folder);
  }
  x->resume = nullptr;
  if (job->silent) return ExtractArchiveFiles();

  // Without the event the worker would not wait for the question: the run goes on as before.
  x->resume = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ShowProgressBox(job->progressCallback);
  int result = ExtractArchiveFiles();
  // The window closes only once the question, if one stands, has been answered.
  AwaitAnswer();
  // Without a window (its creation failed) there is nothing to close; a null handle would
  // post the message to this thread's own queue, where a later page could take it.
  if (x->progressWindow != nullptr) PostMessageW(x->progressWindow, QV_WM_CLOSEPROGRESS, 0, 0);
  if (x->resume != nullptr) CloseHandle(x->resume);
  x->resume = nullptr;
  return result;
}

// bootstrap.cpp: start-up, the guarded script run and shutdown, in one thread.
#include "bootstrap.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include "archivesession.h"
#include "corebinding.h"
#include "exceptionguard.h"
#include "librarysearch.h"
#include "numbertext.h"
#include "packageformat.h"
#include "packageheader.h"
#include "packagescript.h"
#include "pathhelpers.h"
#include "runreport.h"
#include "runtimeunpack.h"
#include "signaturecheck.h"
#include "startupstate.h"
#include "workfolder.h"

StartupState g_startup;

static const UINT kErrorBoxStyle = MB_ICONERROR | MB_TOPMOST;
enum { kLibraryUnloadWaits = 100, kLibraryUnloadPollMs = 50 }; // at most 5 s
enum { kRemovalAttempts = 10, kRemovalRetryMs = 200 };            // about 2 s

// "Unexpected error in script: code <hex>.\nPackage execution aborted."
static void ShowScriptException(DWORD code) {
  wchar_t text[96];
  CopyText(text, 96, L"Unexpected error in script: code ");
  wchar_t digits[9];
  WriteHex8(digits, code);
  digits[8] = 0;
  int first = 0;
  while (first < 7 && digits[first] == L'0') ++first;
  for (int i = first; i < 8; ++i)
    if (digits[i] >= L'A') digits[i] = (wchar_t)(digits[i] - L'A' + L'a');
  AppendText(text, 96, digits + first);
  AppendText(text, 96, L".\nPackage execution aborted.");
  ShowReport(nullptr, text, g_startup.title, kErrorBoxStyle);
}

static void ShowFatalError(int error) {
  wchar_t first[kPathUnits] = {};
  wchar_t reason[kPathUnits] = {};
  wchar_t text[2 * kPathUnits + 4];
  LoadStringW(g_startup.instance, 1, first, kPathUnits);
  LoadStringW(g_startup.instance, (UINT)(error + 1), reason, kPathUnits);
  CopyText(text, 2 * kPathUnits + 4, first);
  AppendText(text, 2 * kPathUnits + 4, L"\r\n");
  AppendText(text, 2 * kPathUnits + 4, reason);
  if (error == kStartupWorkFolder && g_startup.temporaryPathTooLong)
    AppendText(text, 2 * kPathUnits + 4, L"\r\nTEMP is too long.");
  ShowReport(nullptr, text, g_startup.title, kErrorBoxStyle);
}

// The start-up variables, in the order the runtime library expects them. They are the
// package's title and paths of the file system: stored literal, never evaluated.
static void PublishStartupVariables(void) {
  StartupState *s = &g_startup;
  SetVarLiteral(L"APPTITLE", s->title);
  SetVarLiteral(L"ARCNAME", s->modulePath);
  SetVarLiteral(L"QVSFXPATH", s->workPath);
  SetVarLiteral(L"CUR", s->startDirectory);
  CopyText(s->packageFolder, kWholePathUnits, s->modulePath);
  StripFileName(s->packageFolder);
  SetVarLiteral(L"ARCPATH", s->packageFolder);
}

// Everything that calls the runtime library runs under the guard: the start-up variables,
// InitSFX and the script. Its inputs come as the guard's context.
static int RunScriptInGuard(void *context) {
  PublishStartupVariables();
  InitSFX(g_startup.instance);
  return RunPackageScript((const PackageScriptInputs *)context);
}

// Loads the runtime library and runs the script under the guard; false when the library
// could not be loaded (nothing of it has been called then).
static bool RunRuntime(const CommandLine *line) {
  StartupState *s = &g_startup;
  CoInitialize(nullptr);
  wchar_t libraryPath[kWholePathUnits];
  bool loaded = CopyText(libraryPath, kWholePathUnits, s->workPath) &&
                AppendText(libraryPath, kWholePathUnits, L"QVCore.dll");
  // By its full path. What it imports comes from the system folder alone: the search that
  // HardenLibrarySearch restricted has no added folder, the work folder being none.
  s->runtimeLibrary = loaded ? LoadLibraryW(libraryPath) : nullptr;
  // A library that lacks one of the operations is no runtime library: refused like one
  // that cannot be loaded, before anything of it is called.
  if (s->runtimeLibrary != nullptr && !BindCoreLibrary(s->runtimeLibrary)) {
    FreeLibrary(s->runtimeLibrary);
    s->runtimeLibrary = nullptr;
  }
  if (s->runtimeLibrary == nullptr) {
    ShowReport(nullptr, L"Unable to load module QVCore", s->title, kErrorBoxStyle);
    CoUninitialize();
    return false;
  }

  int result = 0;
  DWORD code = 0;
  PackageScriptInputs inputs = {s->instance, s->title, s->modulePath, s->startDirectory,
                                (uint64_t)s->overlayStart + kPackageHeaderSize, line};
  if (RunGuardedWith(RunScriptInGuard, &inputs, &result, &code)) {
    s->scriptResult = result;
  } else {
    ShowScriptException(code);
    // The run failed: its exit code is the exception's, as for a process that ended by it.
    s->scriptResult = (int)code;
  }

  CoUninitialize();
  // The explicit handle first, then the reference the binding took.
  FreeLibrary(s->runtimeLibrary);
  s->runtimeLibrary = nullptr;
  HMODULE remaining = GetModuleHandleW(L"QVCore.dll");
  if (remaining != nullptr) FreeLibrary(remaining);
  ResetCoreBinding();
  // The progress window's thread holds a reference of its own until it has closed the
  // window and ended, which it does just after the close message. Give it a moment:
  // while the library is mapped its file, and with it the work folder, cannot be deleted.
  for (int wait = 0; wait < kLibraryUnloadWaits && GetModuleHandleW(L"QVCore.dll") != nullptr; ++wait)
    Sleep(kLibraryUnloadPollMs);
  return true;
}

// Makes a folder outside the work folder current, so that the work folder can go: the
// folder that was current at start (given whole, with its backslash: a bare "C:" would
// name the current folder of that drive, the work folder itself when the temporary
// folder lies on that drive), else the system folder.
static void LeaveWorkFolder(const wchar_t *startFolder) {
  wchar_t folder[kWholePathUnits + 1];
  if (CopyText(folder, kWholePathUnits, startFolder)) {
    AddTrailingBackslash(folder);
    if (SetCurrentDirectoryW(folder)) return;
  }
  UINT length = GetSystemDirectoryW(folder, kWholePathUnits);
  if (length != 0 && length < kWholePathUnits) SetCurrentDirectoryW(folder);
}

// Removes the work folder. A file still in use (by a program the installer left behind,
// or a scanner looking at a new file) gets a few more tries; what still stays is logged.
static void RemoveWorkFolder(wchar_t *workPath) {
  for (int attempt = 1;; ++attempt) {
    bool last = attempt == kRemovalAttempts;
    if (RemoveFolderTree(workPath, kWholePathUnits, last) == 0 || last) return;
    if (GetFileAttributesW(workPath) == INVALID_FILE_ATTRIBUTES) return;
    Sleep(kRemovalRetryMs);
  }
}

// The run itself, once the command line has been read; returns the exit code.
static int RunPackage(const CommandLine *line) {
  StartupState *s = &g_startup;

  // The package may lie deeper than MAX_PATH: the system cuts a path that does not fit and
  // returns the buffer's size, so a whole path is one shorter than the buffer. A path the
  // stub's path buffers cannot hold cannot be run from.
  DWORD length = GetModuleFileNameW(nullptr, s->modulePath, kWholePathUnits);
  if (length == 0 || length >= kWholePathUnits) s->startupError = kStartupWorkFolder;
  ReportLine(L"Package: ", s->modulePath);
  length = GetTempPathW(kPathUnits, s->workPath);
  if (length == 0 || length > kPathUnits) s->startupError = kStartupWorkFolder;
  // Windows answers the length it would need; Wine fails with the range error.
  s->temporaryPathTooLong = length > kPathUnits || (length == 0 && GetLastError() == ERROR_FILENAME_EXCED_RANGE);
  s->workFolderLength = TextLength(s->workPath);

  bool workFolderMade = false;
  if (s->startupError == kStartupOk) {
    if (!ReadPackageHeader(s->modulePath, &s->overlayStart, &s->payloadSize, &s->dataEnd) ||
        s->overlayStart == 0 || s->payloadSize == 0 || s->dataEnd == 0)
      s->startupError = kStartupCorrupted;
  }
  // A signed package that no longer matches its signature is damaged: refused before
  // anything exists on disk.
  if (s->startupError == kStartupOk && !CheckPackageSignature(s->instance, s->modulePath))
    s->startupError = kStartupCorrupted;
  if (s->startupError == kStartupOk) {
    if (CreateWorkFolder(s->workPath, kWholePathUnits, &s->workFolderLength, SystemFunction036))
      workFolderMade = true;
    else
      s->startupError = kStartupWorkFolder;
  }

  bool errorShown = false;
  if (workFolderMade) {
    GetCurrentDirectoryW(kWholePathUnits, s->startDirectory);
    SetCurrentDirectoryW(s->workPath);
    InitCommonControls();
    ArchiveBuildCrcTables();
    s->startupError = UnpackRuntimeArchive();
    s->workPath[s->workFolderLength] = 0;
    if (s->startupError == kStartupOk && !RunRuntime(line)) {
      // Without the runtime library the script cannot run: shut down at once. The
      // message has been shown; it stands for this run's one fatal message.
      s->startupError = kStartupRuntime;
      errorShown = true;
    }
    LeaveWorkFolder(s->startDirectory);
    RemoveWorkFolder(s->workPath);
  }

  if (s->scriptResult != 0) return s->scriptResult;
  if (s->startupError == kStartupOk) return 0;
  if (!errorShown) ShowFatalError(s->startupError);
  return -s->startupError;
}

int Bootstrap(HINSTANCE instance) {
  StartupState *s = &g_startup;
  HardenLibrarySearch();
  s->instance = instance;
  LoadStringW(instance, 0, s->title, kPackageStringUnits);

  // The switches decide first whether any window may open at all, so they are read
  // before anything else can fail. The log is opened from the start directory.
  CommandLine line = {};
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments != nullptr && count > 1) ReadCommandLine(count - 1, arguments + 1, &line);
  g_report.unattended = IsUnattended(&line);
  int exitCode;
  if (line.log != nullptr && ReportOpenLog(line.log) != 0) {
    ShowReport(nullptr, L"Cannot create the log file.", s->title, kErrorBoxStyle);
    exitCode = kExitCommandLineRefused;
  } else {
    exitCode = RunPackage(&line);
  }
  wchar_t number[kNumberTextUnits];
  WriteDecimal(exitCode, number);
  ReportLine(L"Exit code: ", number);
  ReportCloseLog();
  if (arguments != nullptr) LocalFree(arguments);
  return exitCode;
}

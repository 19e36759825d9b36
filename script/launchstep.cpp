// launchstep.cpp: LaunchInstaller.
//
// What is started is the file the package extracted, whatever its path holds: a program
// by CreateProcessW with its full path, an installer database as msiexec from the system
// folder with "/i", the file and the arguments (so that the arguments mean what msiexec
// documents and the exit code is msiexec's whatever program the shell associates with
// the file type). Only other documents go through the shell's open verb. The destination
// folder is the current directory. A start that fails is reported here, once.
#include "launchstep.h"

#include <windows.h>

#include <shellapi.h>

#include "corebinding.h"
#include "finalpage.h"
#include "numbertext.h"
#include "packagescript.h"
#include "packagestrings.h"
#include "pathhelpers.h"
#include "processlaunch.h"
#include "refusalbox.h"
#include "runreport.h"
#include "scriptnames.h"
#include "textbuffer.h"
#include "waitpage.h"

// The program's path, and its command line: the program quoted, "/i" and the file
// quoted for an installer database, then the package's arguments and the run's (500
// units each, a blank between).
enum { kArgumentUnits = 2 * kRunArgumentsUnits + 2 };
enum { kProgramUnits = kPathUnits + 16, kCommandLineUnits = kProgramUnits + 2 * kWholePathUnits + 8 + kArgumentUnits };
static wchar_t s_program[kProgramUnits];
static wchar_t s_commandLine[kCommandLineUnits];
static wchar_t s_arguments[kArgumentUnits];

// Exit codes by which an installer says the system must restart before its work is done.
enum { kInstallerRestartStarted = 1641, kInstallerRestartNeeded = 3010 };

enum : DWORD { kElevationRequired = 740 }; // ERROR_ELEVATION_REQUIRED, which the headers lack

// A quick installer ends before the wait page would only flash up.
enum { kWaitPageDelayMilliseconds = 250 };

static bool HasExtension(const wchar_t *file, const wchar_t *extension) {
  size_t length = TextLength(file);
  return length > 4 && lstrcmpiW(file + length - 4, extension) == 0;
}

static bool HoldsPercentSign(const wchar_t *text) {
  for (; *text != 0; ++text)
    if (*text == L'%') return true;
  return false;
}

// Starts file (a whole path) in folder, in a job of its own when it is waited for. Returns
// 0 or the system's error.
static DWORD StartInstaller(const wchar_t *folder, const wchar_t *file, const wchar_t *arguments, bool wait,
                            LaunchedProcess *started) {
  *started = {};
  bool program = HasExtension(file, L".exe");
  bool database = HasExtension(file, L".msi");
  if (!program && !database) {
    ReportLine(L"Launch: ", file);
    return OpenDocument(file, L"", folder, wait, started);
  }
  // CreateProcessW would start msiexec anyway, and it ends with a code of its own for a
  // missing file.
  if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) return GetLastError();
  s_commandLine[0] = 0;
  if (database) {
    UINT system = GetSystemDirectoryW(s_program, kPathUnits);
    if (system == 0 || system >= kPathUnits) return ERROR_PATH_NOT_FOUND;
    AppendText(s_program, kProgramUnits, L"\\msiexec.exe");
    if (!AppendQuotedArgument(s_commandLine, kCommandLineUnits, s_program) ||
        !AppendQuotedArgument(s_commandLine, kCommandLineUnits, L"/i"))
      return ERROR_FILENAME_EXCED_RANGE;
  } else if (!CopyText(s_program, kProgramUnits, file)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  if (!AppendQuotedArgument(s_commandLine, kCommandLineUnits, file)) return ERROR_FILENAME_EXCED_RANGE;
  // The author's arguments are a command line of their own, appended as written.
  if (arguments[0] != 0 && !(AppendText(s_commandLine, kCommandLineUnits, L" ") &&
                             AppendText(s_commandLine, kCommandLineUnits, arguments)))
    return ERROR_FILENAME_EXCED_RANGE;
  ReportLine(L"Launch: ", s_program);
  ReportLine(L"Arguments: ", s_commandLine);
  DWORD error = StartProgram(s_program, s_commandLine, folder, wait, started);
  // A program whose manifest asks for elevation is started by the shell, which asks the
  // user. The shell expands %NAME% in a path: a path that holds a percent sign is not
  // handed to it, so that nothing but the extracted program can run.
  if (error == kElevationRequired && program && !HoldsPercentSign(file))
    error = OpenDocument(file, arguments, folder, wait, started);
  return error;
}

// Waits for the installer, behind the wait page in an attended run, and stores its exit
// code (a code of 2^31 or more as the negative number of the same 32 bits, which the
// package then ends with). What the installer started is waited for too: a bootstrapper
// that ends early must not see its files removed under its child.
static int AwaitInstaller(const LaunchedProcess *started, bool silent) {
  HANDLE process = started->process;
  if (!silent && WaitForSingleObject(process, kWaitPageDelayMilliseconds) == WAIT_TIMEOUT) ShowWaitPage(process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = kScriptLaunchFailed;
  GetExitCodeProcess(process, &code);
  wchar_t number[kNumberTextUnits];
  WriteDecimal((int)code, number);
  SetVar(kExitCodeVariable, number);
  // Logged as the unsigned number, and in hexadecimal where that is how such codes are
  // known (0x80070005).
  wchar_t logged[kNumberTextUnits + 16];
  WriteUnsignedDecimal(code, logged);
  if (code >= 0x80000000u) {
    wchar_t digits[9];
    WriteHex8(digits, code);
    digits[8] = 0;
    AppendText(logged, kNumberTextUnits + 16, L" 0x");
    AppendText(logged, kNumberTextUnits + 16, digits);
  }
  ReportLine(L"Installer exit code: ", logged);
  WaitForProcessTree(started);
  return (int)code;
}

// The package's arguments for this run, and the run's own behind them.
static const wchar_t *ComposeArguments(const RunState *run) {
  const wchar_t *own = g_package.launchArguments;
  if (run->silent && g_package.silentLaunchArguments[0] != 0) own = g_package.silentLaunchArguments;
  CopyText(s_arguments, kArgumentUnits, own);
  if (run->extraArguments[0] != 0) {
    if (s_arguments[0] != 0) AppendText(s_arguments, kArgumentUnits, L" ");
    AppendText(s_arguments, kArgumentUnits, run->extraArguments);
  }
  return s_arguments;
}

int LaunchInstaller(const RunState *run, const wchar_t *caption, int *exitCode) {
  wchar_t folder[kWholePathUnits], file[kWholePathUnits];
  EvalVarBuf(L"%DESTPATH%\\", folder, sizeof folder);
  SetCurrentDirectoryW(folder);
  if (g_package.launchTarget[0] == 0) return 0;
  if (!IsLaunchTaskSelected()) {
    ReportLine(kLaunchNothingReport, L"the launch box was cleared");
    return 0;
  }
  const wchar_t *arguments = ComposeArguments(run);
  // The target is the package's own path, appended as it is (never evaluated).
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  LaunchedProcess started = {};
  if (CopyText(file, kWholePathUnits, folder) && AppendText(file, kWholePathUnits, g_package.launchTarget)) {
    SetVarLiteral(L"LAUNCHFILE", FileNamePart(file)); // named by the wait page
    error = StartInstaller(folder, file, arguments, run->wait, &started);
  }
  if (error != 0) {
    ShowRefusal(nullptr, L"#launcherror", file, L"", error, caption);
    return kScriptLaunchFailed;
  }
  // Opened by a program that was running already: nothing to wait for.
  if (started.process != nullptr && run->wait) *exitCode = AwaitInstaller(&started, run->silent);
  CloseLaunchedProcess(&started);
  // The package never restarts the system itself; a user who watched the install is told,
  // a script gets the code.
  if (run->wait && !run->silent && (*exitCode == kInstallerRestartNeeded || *exitCode == kInstallerRestartStarted))
    ShowReport(nullptr, EvalVar(L"#restartneeded"), caption, MB_ICONINFORMATION);
  return 0;
}

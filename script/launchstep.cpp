// launchstep.cpp: LaunchInstaller.
//
// An installer database that gets arguments, or is waited for, is started as msiexec
// from the system folder with "/i", the file and the arguments, so that the arguments mean
// what msiexec documents and the exit code is msiexec's whatever program the shell
// associates with the file type. Everything else, and a database with neither, is opened
// through the shell with its default verb as it always was (an installer that asks for
// elevation gets it that way). The shell shows no message of its own: a start that fails
// is reported here, once.
#include "launchstep.h"

#include <windows.h>

#include <shellapi.h>

#include "corebinding.h"
#include "finalpage.h"
#include "numbertext.h"
#include "packagescript.h"
#include "packagestrings.h"
#include "pathhelpers.h"
#include "refusalbox.h"
#include "runreport.h"
#include "textbuffer.h"
#include "waitpage.h"

// msiexec's path, and its arguments: "/i", the file quoted (783 units), the package's
// arguments and the run's (500 each, a blank between).
enum { kArgumentUnits = 2 * kRunArgumentsUnits + 2 };
enum { kProgramUnits = kPathUnits + 16, kParameterUnits = kWholePathUnits + 8 + kArgumentUnits };
static wchar_t s_program[kProgramUnits];
static wchar_t s_parameters[kParameterUnits];
static wchar_t s_arguments[kArgumentUnits];

// Exit codes by which an installer says the system must restart before its work is done.
enum { kInstallerRestartStarted = 1641, kInstallerRestartNeeded = 3010 };

// A quick installer ends before the wait page would only flash up.
enum { kWaitPageDelayMilliseconds = 250 };

// Starts file from folder; *process is the started program (null when the shell handed
// the file to a program already running). Returns 0 or the system's error code.
static DWORD StartInstaller(const wchar_t *folder, const wchar_t *file, const wchar_t *arguments, bool wait,
                            HANDLE *process) {
  SHELLEXECUTEINFOW shell = {};
  shell.cbSize = sizeof shell;
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  shell.lpFile = file;
  shell.lpParameters = arguments;
  shell.lpDirectory = folder;
  shell.nShow = SW_SHOWNORMAL;
  // file is a whole path (a drive or share and a name), so it has four units to compare.
  if ((wait || arguments[0] != 0) && lstrcmpiW(file + TextLength(file) - 4, L".msi") == 0) {
    // msiexec itself would start, and end with a code of its own for a missing file.
    if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) return GetLastError();
    UINT system = GetSystemDirectoryW(s_program, kPathUnits);
    if (system == 0 || system >= kPathUnits) return ERROR_PATH_NOT_FOUND;
    AppendText(s_program, kProgramUnits, L"\\msiexec.exe");
    CopyText(s_parameters, kParameterUnits, L"/i \"");
    AppendText(s_parameters, kParameterUnits, file);
    AppendText(s_parameters, kParameterUnits, L"\" ");
    AppendText(s_parameters, kParameterUnits, arguments);
    shell.lpFile = s_program;
    shell.lpParameters = s_parameters;
  }
  ReportLine(L"Launch: ", shell.lpFile);
  ReportLine(L"Arguments: ", shell.lpParameters);
  if (!ShellExecuteExW(&shell)) {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_FILE_NOT_FOUND;
  }
  *process = shell.hProcess;
  return 0;
}

// Waits for the installer, behind the wait page in an attended run, and stores its exit
// code (a code of 2^31 or more as the negative number of the same 32 bits, which the
// package then ends with).
static int AwaitInstaller(HANDLE process, bool silent) {
  if (!silent && WaitForSingleObject(process, kWaitPageDelayMilliseconds) == WAIT_TIMEOUT) ShowWaitPage(process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = kScriptLaunchFailed;
  GetExitCodeProcess(process, &code);
  wchar_t number[kNumberTextUnits];
  WriteDecimal((int)code, number);
  SetVar(L"EXITCODE", number);
  ReportLine(L"Installer exit code: ", number);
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
    ReportLine(L"Launch: nothing, ", L"the launch box was cleared");
    return 0;
  }
  const wchar_t *arguments = ComposeArguments(run);
  // The target is the package's own path, appended as it is (never evaluated).
  DWORD error = ERROR_FILENAME_EXCED_RANGE;
  HANDLE process = nullptr;
  if (CopyText(file, kWholePathUnits, folder) && AppendText(file, kWholePathUnits, g_package.launchTarget)) {
    SetVarLiteral(L"LAUNCHFILE", FileNamePart(file)); // named by the wait page
    error = StartInstaller(folder, file, arguments, run->wait, &process);
  }
  if (error != 0) {
    ShowRefusal(nullptr, L"#launcherror", file, L"", error, caption);
    return kScriptLaunchFailed;
  }
  if (process == nullptr) return 0; // opened by a running program: nothing to wait for
  if (run->wait) *exitCode = AwaitInstaller(process, run->silent);
  CloseHandle(process);
  // The package never restarts the system itself; a user who watched the install is told,
  // a script gets the code.
  if (run->wait && !run->silent && (*exitCode == kInstallerRestartNeeded || *exitCode == kInstallerRestartStarted))
    ShowReport(nullptr, EvalVar(L"#restartneeded"), caption, MB_ICONINFORMATION);
  return 0;
}

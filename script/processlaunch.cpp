// processlaunch.cpp: StartProgram, OpenDocument, WaitForProcessTree and the quoting of
// a command line.
//
// A program is started with CreateProcessW and its full path as the application name:
// the shell would expand %NAME% in a path and might run another file than the one the
// package extracted. The job object exists so that the package waits for a bootstrapper's
// children too before it removes what they still read; it does not kill them when the
// package ends.
#include "processlaunch.h"

#include <shellapi.h>

#include "textbuffer.h"

bool AppendQuotedArgument(wchar_t *line, size_t units, const wchar_t *argument) {
  size_t length = TextLength(line);
  bool quoted = argument[0] == 0;
  for (const wchar_t *c = argument; *c != 0; ++c)
    if (*c == L' ' || *c == L'\t' || *c == L'"') quoted = true;
  // Twice through the argument: counting the units, then, when they fit, writing them. A
  // run of backslashes is written once more when a quotation mark follows it (the
  // argument's own, which gets a backslash of its own too, or the closing one).
  for (int pass = 0; pass < 2; ++pass) {
    size_t at = length;
    auto put = [&](wchar_t unit) {
      if (pass == 1) line[at] = unit;
      ++at;
    };
    if (length != 0) put(L' ');
    if (quoted) put(L'"');
    size_t backslashes = 0;
    for (const wchar_t *c = argument;; ++c) {
      if (*c == L'\\') {
        ++backslashes;
      } else {
        if (*c == L'"' || (*c == 0 && quoted))
          for (; backslashes > 0; --backslashes) put(L'\\');
        backslashes = 0;
        if (*c == L'"') put(L'\\');
      }
      if (*c == 0) break;
      put(*c);
    }
    if (quoted) put(L'"');
    if (at + 1 > units) return false;
    if (pass == 1) line[at] = 0;
  }
  return true;
}

// A job for the program and what it starts. Without one (an older system whose stub
// already runs in a job that allows no nesting) the program runs outside any job and the
// wait covers the program alone.
static void MakeJob(LaunchedProcess *started) {
  started->job = CreateJobObjectW(nullptr, nullptr);
  if (started->job == nullptr) return;
  // A program that asks for it may start a process outside the job (one that needs a job
  // of its own where jobs do not nest); that one is not waited for.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  SetInformationJobObject(started->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

static void DropJob(LaunchedProcess *started) {
  if (started->job != nullptr) CloseHandle(started->job);
  started->job = nullptr;
}

DWORD StartProgram(const wchar_t *program, wchar_t *commandLine, const wchar_t *folder, bool inJob,
                   LaunchedProcess *started) {
  *started = {};
  if (inJob) MakeJob(started);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (started->job != nullptr ? CREATE_SUSPENDED : 0);
  if (!CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, flags, nullptr, folder, &startup, &process)) {
    DWORD error = GetLastError();
    DropJob(started);
    return error != 0 ? error : ERROR_FILE_NOT_FOUND;
  }
  if (started->job != nullptr && !AssignProcessToJobObject(started->job, process.hProcess)) DropJob(started);
  if (flags & CREATE_SUSPENDED) ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  started->process = process.hProcess;
  return 0;
}

DWORD OpenDocument(const wchar_t *document, const wchar_t *parameters, const wchar_t *folder, bool inJob,
                   LaunchedProcess *started) {
  *started = {};
  SHELLEXECUTEINFOW shell = {};
  shell.cbSize = sizeof shell;
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  shell.lpVerb = L"open";
  shell.lpFile = document;
  shell.lpParameters = parameters;
  shell.lpDirectory = folder;
  shell.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&shell)) {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_FILE_NOT_FOUND;
  }
  started->process = shell.hProcess;
  // The program the shell chose is already running: what it has started by now is not
  // waited for, what it starts later is.
  if (started->process != nullptr && inJob) {
    MakeJob(started);
    if (started->job != nullptr && !AssignProcessToJobObject(started->job, started->process)) DropJob(started);
  }
  return 0;
}

// How often the job is looked at once the program itself has ended: what it left running
// is usually a moment from its own end too.
enum { kJobCheckMilliseconds = 100 };

// True when no process of the job is left.
static bool JobIsEmpty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr))
    return true;
  return accounting.ActiveProcesses == 0;
}

void WaitForProcessTree(const LaunchedProcess *started) {
  if (started->process != nullptr) WaitForSingleObject(started->process, INFINITE);
  if (started->job == nullptr) return;
  while (!JobIsEmpty(started->job)) Sleep(kJobCheckMilliseconds);
}

void CloseLaunchedProcess(LaunchedProcess *started) {
  DropJob(started);
  if (started->process != nullptr) CloseHandle(started->process);
  started->process = nullptr;
}

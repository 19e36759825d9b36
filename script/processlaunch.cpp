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
  size_t at = length;
  bool quoted = argument[0] == 0;
  for (const wchar_t *c = argument; *c != 0; ++c)
    if (*c == L' ' || *c == L'\t' || *c == L'"') quoted = true;
  // Writes one unit, keeping room for the terminator.
  auto put = [&](wchar_t unit) {
    if (at + 1 >= units) return false;
    line[at++] = unit;
    return true;
  };
  bool fits = length == 0 || put(L' ');
  if (fits && quoted) fits = put(L'"');
  for (const wchar_t *c = argument; fits && *c != 0; ++c) {
    size_t backslashes = 0;
    while (c[backslashes] == L'\\') ++backslashes;
    // Backslashes are literal unless a quotation mark follows them, or, quoted, the closing
    // one does: then each is doubled, and a quotation mark of the argument gets its own.
    bool beforeQuote = c[backslashes] == L'"' || (quoted && c[backslashes] == 0);
    size_t count = beforeQuote ? 2 * backslashes : backslashes;
    for (size_t i = 0; fits && i < count; ++i) fits = put(L'\\');
    c += backslashes;
    if (*c == 0) break;
    if (fits && *c == L'"') fits = put(L'\\');
    if (fits) fits = put(*c);
  }
  if (fits && quoted) fits = put(L'"');
  line[fits ? at : length] = 0;
  return fits;
}

// A job that reports to a completion port when its last process has ended. Without one
// (an older system whose stub already runs in a job that allows no nesting) the program
// runs outside any job and the wait covers the program alone.
static void MakeJob(LaunchedProcess *started) {
  started->job = CreateJobObjectW(nullptr, nullptr);
  if (started->job == nullptr) return;
  // A program that asks for it may start a process outside the job (one that needs a job
  // of its own where jobs do not nest); that one is not waited for.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  SetInformationJobObject(started->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  started->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
  association.CompletionKey = started->job;
  association.CompletionPort = started->port;
  if (started->port == nullptr || !SetInformationJobObject(started->job, JobObjectAssociateCompletionPortInformation,
                                                           &association, sizeof association)) {
    if (started->port != nullptr) CloseHandle(started->port);
    CloseHandle(started->job);
    started->port = started->job = nullptr;
  }
}

static void DropJob(LaunchedProcess *started) {
  if (started->port != nullptr) CloseHandle(started->port);
  if (started->job != nullptr) CloseHandle(started->job);
  started->port = started->job = nullptr;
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

DWORD OpenDocument(const wchar_t *document, const wchar_t *folder, bool inJob, LaunchedProcess *started) {
  *started = {};
  SHELLEXECUTEINFOW shell = {};
  shell.cbSize = sizeof shell;
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  shell.lpVerb = L"open";
  shell.lpFile = document;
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

enum { kJobCheckMilliseconds = 1000 };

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
  // The port tells when the last process has ended; the count is looked at as well, in
  // case the message came before this wait or the system posts none.
  while (!JobIsEmpty(started->job)) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED *overlapped = nullptr;
    if (GetQueuedCompletionStatus(started->port, &message, &key, &overlapped, kJobCheckMilliseconds) &&
        message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
      return;
  }
}

void CloseLaunchedProcess(LaunchedProcess *started) {
  DropJob(started);
  if (started->process != nullptr) CloseHandle(started->process);
  started->process = nullptr;
}

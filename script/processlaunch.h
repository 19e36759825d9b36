// processlaunch.h: how a program is started and waited for: a command line quoted the
// way CommandLineToArgvW reads it back, CreateProcessW with the program named by its
// full path, and a job object that holds the program and everything it starts.
#pragma once

#include <windows.h>

#include <stddef.h>

// A started program: its process, and the job when the system let the stub make one.
struct LaunchedProcess {
  HANDLE process;
  HANDLE job;
};

// Appends a space (unless line is empty) and argument, quoted when it is empty or holds
// a space, a tab or a quotation mark, so that CommandLineToArgvW and the C runtime read
// back exactly argument. False, with line unchanged, when it does not fit in units.
bool AppendQuotedArgument(wchar_t *line, size_t units, const wchar_t *argument);

// Starts program (a whole path, never searched for and never expanded) with commandLine,
// which CreateProcessW may write into, in folder; with inJob (the program is waited for)
// inside a new job, when the system allows one. Returns 0, with *started filled, or the
// system's error code.
DWORD StartProgram(const wchar_t *program, wchar_t *commandLine, const wchar_t *folder, bool inJob,
                   LaunchedProcess *started);

// Opens document with the shell's open verb and parameters in folder: a file that is no
// program and no installer database, or a program whose manifest asks for elevation,
// which the shell asks the user for. What the shell starts runs in a job with inJob.
// started->process is null when the shell handed the file to a program already running.
// Returns 0 or the system's error code.
DWORD OpenDocument(const wchar_t *document, const wchar_t *parameters, const wchar_t *folder, bool inJob,
                   LaunchedProcess *started);

// Waits until the started program and every process it started, and they started, have
// ended (without a job: the program alone).
void WaitForProcessTree(const LaunchedProcess *started);

// Closes what StartProgram or OpenDocument opened; null handles are passed over.
void CloseLaunchedProcess(LaunchedProcess *started);

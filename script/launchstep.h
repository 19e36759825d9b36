// launchstep.h: the launch step: the installer started from the destination folder with
// its arguments, and waited for when the package or the command line asks for it.
#pragma once

// Makes the destination the current directory and, when launch task 1 is selected,
// starts the launch target with the arguments of an attended or a silent run. Waiting, it stores the installer's exit code as EXITCODE.
// Returns 0, or kScriptLaunchFailed after the message that names the file and the
// system's reason.
int LaunchInstaller(bool wait, bool silent, const wchar_t *caption);

// launchstep.h: the launch step: the installer started from the destination folder with
// its arguments, and waited for when the package or the command line asks for it.
#pragma once

#include "runstate.h"

// Makes the destination the current directory and, when launch task 1 is selected,
// starts the launch target with the arguments of an attended or a silent run and the
// run's own (/args=) behind them. Waiting, it puts the installer's exit code in *exitCode
// (and publishes it as EXITCODE); an attended run whose installer asks for a restart
// says so. Returns 0, or kScriptLaunchFailed after the message that names the file and
// the system's reason.
int LaunchInstaller(const RunState *run, const wchar_t *caption, int *exitCode);

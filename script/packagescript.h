// packagescript.h: the package script, the fixed sequence the package runs once the
// runtime library is loaded.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "commandline.h"

// Script results besides EXITCODE; with the start-up errors and the command line's
// kExitCommandLineRefused they are the package's exit codes.
enum {
  kScriptExtractionFailed = 1,
  kScriptCancelled = 2,
  kScriptPageFailed = 3,
  kScriptDestinationRefused = 4,
  kScriptLaunchFailed = 5 // the installer could not be started
};

// The exit code of a command line that was refused (ERROR_INVALID_COMMAND_LINE, which
// deployment tools know from installer databases).
enum { kExitCommandLineRefused = 1639 };

// What start-up hands the script; the texts stay start-up's for the whole run.
struct PackageScriptInputs {
  HINSTANCE instance;         // the stub image, for its string resources
  const wchar_t *title;       // the package title: the caption of the script's message boxes
  const wchar_t *packagePath; // the package file
  const wchar_t *startDirectory; // the current directory the package was started in
  uint64_t payloadOffset;     // where the payload archive starts in it
  const CommandLine *commandLine;
};

// Runs the script on the calling (main) thread and returns its result.
int RunPackageScript(const PackageScriptInputs *inputs);

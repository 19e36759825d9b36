// bootstrap.h: the stub's main routine, from hardening the library search to the exit code.
#pragma once

#include <windows.h>

// Runs the whole package and returns the process exit code: the script's result, 0
// after an exception in the script, or -(start-up error).
int Bootstrap(HINSTANCE instance);

// packagescript.h: the package script, the fixed sequence the package runs once the
// runtime library is loaded.
#pragma once

// Script results besides EXITCODE.
enum {
  kScriptExtractionFailed = 1,
  kScriptCancelled = 2,
  kScriptPageFailed = 3
};

// Runs the script on the calling (main) thread and returns its result.
int RunPackageScript(void);

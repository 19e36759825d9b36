// startupstate.h: the process-wide start-up state, alive from process start to exit.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "pathhelpers.h"

// Start-up errors: shown as string id (error + 1), returned as -error.
enum {
  kStartupOk = 0,
  kStartupWorkFolder = 1,    // the temporary folder or the work folder
  kStartupRuntime = 2,       // the runtime could not be written or loaded
  kStartupCorrupted = 3      // the package data are damaged
};

struct StartupState {
  HINSTANCE instance;
  wchar_t title[kPackageStringUnits];      // string id 0
  wchar_t modulePath[kWholePathUnits];     // the package file
  wchar_t workPath[kWholePathUnits];       // temporary folder, then work folder + backslash
  size_t workFolderLength;                 // units of workPath's folder part
  wchar_t startDirectory[kWholePathUnits]; // current directory before start-up (CUR), restored at the end
  wchar_t packageFolder[kWholePathUnits];  // the package file's folder (ARCPATH)
  uint32_t overlayStart;
  uint64_t payloadSize;
  uint64_t dataEnd;
  int startupError;
  bool temporaryPathTooLong; // GetTempPathW wanted more than kPathUnits units
  int scriptResult;
  HMODULE runtimeLibrary;
};

extern StartupState g_startup;

// runstate.h: what this run does, decided once from the command line, the package's own
// strings and start-up, and handed down to each step of the script. The script publishes
// some of it as variables (SILENT, CUR, ...) for the data files to read; it never reads
// them back to steer itself.
#pragma once

#include <stdint.h>

#include "commandline.h"

struct RunState {
  bool silent;     // no wizard page, no progress window
  bool unattended; // no window at all (/quiet, or /s with an /o: policy)
  bool launch;     // a silent run starts the installer at the end (/l, /w, /quiet)
  bool wait;       // the installer is waited for and its exit code is the package's
  bool exactFolder;               // /dir=: the destination is the folder given, nothing appended
  const wchar_t *startDirectory;  // where the package was started from: relative folders' base
  const wchar_t *extraArguments;  // /args=: appended to the installer's arguments; "" for none
  uint64_t requiredBytes;         // what the payload takes on the drive; 0 when unknown
  int failedFiles;                // files the extraction passed over (Continue)
};


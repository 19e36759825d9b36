// runtimeunpack.h: finds the runtime archive behind the payload archive and writes its
// entries into the work folder.
#pragma once

#include <stdint.h>

#include "../archive/archiveaccess.h"

#include "runtimesearch.h"

enum {
  kEntryNameLimit = 260 // units with the terminator; a name needs fewer
};

// True when an archive entry name stays inside the folder it is written to and names a
// plain file there: no absolute path, no drive letter or stream name, no ".." part, no
// device name (CON, NUL, COM1, ...) and no part that Windows would alter or refuse (one
// that ends in a dot or a blank, or holds a control, wildcard or redirection character).
bool IsContainedEntryName(const wchar_t *name);

// Unpacks the runtime archive of the package named in the start-up state into the work
// folder. Returns 0 or the start-up error.
int UnpackRuntimeArchive(void);

// runtimeunpack.h: finds the runtime archive behind the payload archive and writes its
// entries into the work folder.
#pragma once

#include <stdint.h>

#include "../archive/archiveaccess.h"

enum {
  kSearchWindowSize = 32768,
  kEntryNameLimit = 260 // units with the terminator; a name needs fewer
};

// Searches the package file from startPosition for a 7z start header whose CRC matches.
// On success *found is its absolute offset. Moves the stream's position.
bool FindRuntimeArchive(CSzFile *file, uint64_t startPosition, uint64_t *found);

// True when an archive entry name stays inside the folder it is written to: no
// absolute path, no drive letter or stream name, no ".." part.
bool IsContainedEntryName(const wchar_t *name);

// Unpacks the runtime archive of the package named in the start-up state into the work
// folder. Returns 0 or the start-up error.
int UnpackRuntimeArchive(void);

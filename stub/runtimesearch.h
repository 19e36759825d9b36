// runtimesearch.h: finds the runtime archive's start header behind the payload archive.
#pragma once

#include <stdint.h>

extern "C" {
#include "7zCrc.h"
#include "7zFile.h"
}

enum { kSearchWindowSize = 32768 };

// Searches the package file from startPosition for a 7z start header whose CRC matches.
// On success *found is its absolute offset. Moves the stream's position.
bool FindRuntimeArchive(CSzFile *file, uint64_t startPosition, uint64_t *found);

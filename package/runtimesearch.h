// runtimesearch.h: finds the runtime archive's start header behind the payload archive by
// its signature and CRC, the one search the stub and qvpack both run.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { kSearchWindowSize = 32768 };

// Reads the next bytes of the package file: up to *size bytes into buffer, *size set to
// what was read (0 at the end of the file). Returns 0, or non-zero on a read error.
typedef int (*ReadNextFunction)(void *context, uint8_t *buffer, size_t *size);

struct ByteSource {
  ReadNextFunction readNext;
  void *context;
};

// Searches the bytes that source gives, which begin at startPosition in the file, for
// the first 7z start header whose CRC matches, through window (windowSize bytes, more
// than 32). Every offset whose 32 bytes lie wholly before the file's last byte is looked
// at. On success *found is the header's absolute offset; false when there is none or a
// read fails.
bool FindRuntimeArchive(const ByteSource *source, uint64_t startPosition, uint8_t *window, size_t windowSize,
                        uint64_t *found);

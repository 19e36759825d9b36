// sdkmemoryarchive.h: an archive image in memory as the SDK's 7z reader reads a file, for
// the fuzz targets that hold what our code makes of an image against what the SDK reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
#include "7z.h"
}

// The image, the look-ahead stream over it and the reader's record of the archive. The
// record must stay where it is while the reader uses it (the stream points into it).
struct SdkMemoryArchive {
  ISeekInStream stream; // first, so that the reader's pointer is the record's
  const uint8_t *bytes;
  size_t size;
  size_t position;
  CLookToRead2 look;
  Byte buffer[1 << 16];
  CSzArEx database;
};

// Opens the image with the SDK's reader: its result (SZ_OK or the reader's code). Whatever
// it gives, SdkMemoryArchiveClose releases what the reader holds.
SRes SdkMemoryArchiveOpen(SdkMemoryArchive *archive, const uint8_t *bytes, size_t size, const ISzAlloc *allocator);
void SdkMemoryArchiveClose(SdkMemoryArchive *archive, const ISzAlloc *allocator);

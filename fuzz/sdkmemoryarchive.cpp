// sdkmemoryarchive.cpp: the SDK's seekable input stream over bytes in memory.
#include "sdkmemoryarchive.h"

#include <string.h>

namespace {

// Clamps the request to what is left, so the end of the image is reported as SZ_OK with a size of
// 0, which is how the SDK's streams signal it.
SRes ReadMemory(ISeekInStreamPtr stream, void *buffer, size_t *size) {
  SdkMemoryArchive *archive = (SdkMemoryArchive *)stream;
  size_t left = archive->size - archive->position;
  if (*size > left) *size = left;
  if (*size != 0) memcpy(buffer, archive->bytes + archive->position, *size);
  archive->position += *size;
  return SZ_OK;
}

SRes SeekMemory(ISeekInStreamPtr stream, Int64 *position, ESzSeek origin) {
  SdkMemoryArchive *archive = (SdkMemoryArchive *)stream;
  Int64 base = origin == SZ_SEEK_SET ? 0 : origin == SZ_SEEK_CUR ? (Int64)archive->position : (Int64)archive->size;
  Int64 moved = base + *position;
  // A seek to exactly the end is allowed, one past it refused with the position unchanged. This
  // keeps position at or below size, which the unsigned subtraction in ReadMemory relies on.
  if (moved < 0 || (uint64_t)moved > archive->size) return SZ_ERROR_READ;
  archive->position = (size_t)moved;
  *position = moved;
  return SZ_OK;
}

} // namespace

SRes SdkMemoryArchiveOpen(SdkMemoryArchive *archive, const uint8_t *bytes, size_t size, const ISzAlloc *allocator) {
  archive->stream.Read = ReadMemory;
  archive->stream.Seek = SeekMemory;
  // The bytes are borrowed, not copied, so they must outlive the reader's use of the archive.
  archive->bytes = bytes;
  archive->size = size;
  archive->position = 0;
  LookToRead2_CreateVTable(&archive->look, False);
  archive->look.realStream = &archive->stream;
  archive->look.buf = archive->buffer;
  archive->look.bufSize = sizeof archive->buffer;
  LookToRead2_INIT(&archive->look);
  // Empties the record first, so that SdkMemoryArchiveClose can free it even when opening fails
  // early.
  SzArEx_Init(&archive->database);
  return SzArEx_Open(&archive->database, &archive->look.vt, allocator, allocator);
}

void SdkMemoryArchiveClose(SdkMemoryArchive *archive, const ISzAlloc *allocator) {
  SzArEx_Free(&archive->database, allocator);
}

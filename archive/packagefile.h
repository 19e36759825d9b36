// packagefile.h: the package file as the 7z reader's seekable input, over a Win32 handle:
// what a session reads its archive through, and each decoding thread its packed bytes.
#pragma once

#include <stdint.h>
#include <windows.h>

extern "C" {
#include "7zTypes.h"
}

struct PackageFile {
  ISeekInStream vt; // first, so that the reader's pointer is the record's
  HANDLE handle;    // INVALID_HANDLE_VALUE when not open
};

// Not open; the reader's calls set up.
void PackageFileInit(PackageFile *file);

// Opens path for reading, shared with other readers. Returns 0 or kArchiveFailure.
int PackageFileOpen(PackageFile *file, const wchar_t *path);

// Reads up to *size bytes from where the file stands; *size is what was read (0 at the
// end). Returns 0 or kArchiveReadError.
int PackageFileRead(PackageFile *file, void *buffer, size_t *size);

// Moves to offset from the start. Returns 0 or kArchiveFailure.
int PackageFileSeek(PackageFile *file, uint64_t offset);

// Closes the file; allowed when not open.
void PackageFileClose(PackageFile *file);

// A decoding thread's own reader of the package: file opened at path, and look over it
// with a look-ahead buffer of bufferSize bytes from alloc. Returns 0, kArchiveNoMemory or
// kArchiveReadError; PackageReaderClose releases what it took, whatever it returned.
int PackageReaderOpen(PackageFile *file, CLookToRead2 *look, const wchar_t *path, size_t bufferSize,
                      ISzAllocPtr alloc);
void PackageReaderClose(PackageFile *file, CLookToRead2 *look, ISzAllocPtr alloc);

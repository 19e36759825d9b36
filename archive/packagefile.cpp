// packagefile.cpp: the package file's reads and seeks for the 7z reader.
#include "packagefile.h"

#include "archiveresult.h"

enum : DWORD { kReadStepMax = 1 << 22 }; // one ReadFile at most: large reads fail on some network shares

static SRes ReadForReader(ISeekInStreamPtr stream, void *buffer, size_t *size) {
  return PackageFileRead((PackageFile *)stream, buffer, size);
}

static SRes SeekForReader(ISeekInStreamPtr stream, Int64 *position, ESzSeek origin) {
  LARGE_INTEGER distance, moved;
  distance.QuadPart = *position;
  DWORD method = origin == SZ_SEEK_SET ? FILE_BEGIN : origin == SZ_SEEK_CUR ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(((PackageFile *)stream)->handle, distance, &moved, method)) return kArchiveReadError;
  *position = moved.QuadPart;
  return kArchiveOk;
}

void PackageFileInit(PackageFile *file) {
  file->vt.Read = ReadForReader;
  file->vt.Seek = SeekForReader;
  file->handle = INVALID_HANDLE_VALUE;
}

int PackageFileOpen(PackageFile *file, const wchar_t *path) {
  file->handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
  return file->handle != INVALID_HANDLE_VALUE ? kArchiveOk : kArchiveFailure;
}

int PackageFileRead(PackageFile *file, void *buffer, size_t *size) {
  size_t wanted = *size;
  *size = 0;
  while (*size < wanted) {
    size_t left = wanted - *size;
    DWORD step = left > kReadStepMax ? kReadStepMax : (DWORD)left, got = 0;
    if (!ReadFile(file->handle, (Byte *)buffer + *size, step, &got, nullptr)) return kArchiveReadError;
    if (got == 0) break;
    *size += got;
  }
  return kArchiveOk;
}

int PackageFileSeek(PackageFile *file, uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = (LONGLONG)offset;
  return SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN) ? kArchiveOk : kArchiveFailure;
}

void PackageFileClose(PackageFile *file) {
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  file->handle = INVALID_HANDLE_VALUE;
}

int PackageReaderOpen(PackageFile *file, CLookToRead2 *look, const wchar_t *path, size_t bufferSize,
                      ISzAllocPtr alloc) {
  PackageFileInit(file);
  LookToRead2_CreateVTable(look, False);
  look->realStream = &file->vt;
  look->buf = (Byte *)ISzAlloc_Alloc(alloc, bufferSize);
  look->bufSize = bufferSize;
  LookToRead2_INIT(look);
  if (look->buf == nullptr) return kArchiveNoMemory;
  return PackageFileOpen(file, path) == kArchiveOk ? kArchiveOk : kArchiveReadError;
}

void PackageReaderClose(PackageFile *file, CLookToRead2 *look, ISzAllocPtr alloc) {
  PackageFileClose(file);
  ISzAlloc_Free(alloc, look->buf);
}

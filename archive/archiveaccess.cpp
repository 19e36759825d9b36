// archiveaccess.cpp: allocators, streams and the 7z reader's entry points for one run.
#include "archiveaccess.h"

static void *AllocateBlock(ISzAllocPtr, size_t size) {
  if (size == 0) return nullptr;
  return HeapAlloc(GetProcessHeap(), 0, size);
}

static void ReleaseBlock(ISzAllocPtr, void *block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void ArchiveBuildCrcTables(void) { CrcGenerateTable(); }

void ArchivePrepare(ArchiveSession *session) {
  session->mainAllocator.Alloc = AllocateBlock;
  session->mainAllocator.Free = ReleaseBlock;
  session->tempAllocator.Alloc = AllocateBlock;
  session->tempAllocator.Free = ReleaseBlock;
  FileInStream_CreateVTable(&session->fileStream);
  File_Construct(&session->fileStream.file);
  // Exact mode: the reader gets only the bytes it asks for, never read-ahead beyond.
  LookToRead2_CreateVTable(&session->lookStream, False);
  session->lookStream.realStream = &session->fileStream.vt;
  session->lookStream.buf = nullptr;
  session->lookStream.bufSize = 0;
  LookToRead2_INIT(&session->lookStream);
  session->databaseReady = false;
  session->blockIndex = 0xFFFFFFFF;
  session->blockBuffer = nullptr;
  session->blockBufferSize = 0;
}

int ArchiveOpenFile(ArchiveSession *session, const wchar_t *packagePath) {
  return InFile_OpenW(&session->fileStream.file, packagePath) == 0 ? kArchiveOk : kArchiveFailure;
}

int ArchiveSeekFile(ArchiveSession *session, uint64_t offset) {
  Int64 position = (Int64)offset;
  return File_Seek(&session->fileStream.file, &position, SZ_SEEK_SET) == 0 ? kArchiveOk
                                                                            : kArchiveFailure;
}

int ArchiveAttachLookAhead(ArchiveSession *session) {
  Byte *buffer = (Byte *)ISzAlloc_Alloc(&session->mainAllocator, kLookAheadBufferSize);
  if (buffer == nullptr) return kArchiveNoMemory;
  session->lookStream.buf = buffer;
  session->lookStream.bufSize = kLookAheadBufferSize;
  LookToRead2_INIT(&session->lookStream);
  return kArchiveOk;
}

void ArchiveInitDatabase(ArchiveSession *session) {
  SzArEx_Init(&session->database);
  session->databaseReady = true;
}

int ArchiveOpenDatabase(ArchiveSession *session) {
  int result = SzArEx_Open(&session->database, &session->lookStream.vt, &session->mainAllocator,
                           &session->tempAllocator);
  session->blockIndex = 0xFFFFFFFF;
  session->blockBuffer = nullptr;
  session->blockBufferSize = 0;
  return result;
}

int ArchiveOpenAt(ArchiveSession *session, const wchar_t *packagePath, uint64_t offset) {
  int result = ArchiveOpenFile(session, packagePath);
  if (result == kArchiveOk) result = ArchiveSeekFile(session, offset);
  if (result == kArchiveOk) result = ArchiveAttachLookAhead(session);
  ArchiveInitDatabase(session);
  if (result == kArchiveOk) result = ArchiveOpenDatabase(session);
  return result;
}

int ArchiveExtractEntry(ArchiveSession *session, UInt32 index, size_t *offset, size_t *size) {
  *offset = 0;
  *size = 0;
  return SzArEx_Extract(&session->database, &session->lookStream.vt, index, &session->blockIndex,
                        &session->blockBuffer, &session->blockBufferSize, offset, size,
                        &session->mainAllocator, &session->tempAllocator);
}

UInt32 ArchiveEntryCount(const ArchiveSession *session) { return session->database.NumFiles; }

size_t ArchiveNameLength(const ArchiveSession *session, UInt32 index) {
  return SzArEx_GetFileNameUtf16(&session->database, index, nullptr);
}

void ArchiveCopyName(const ArchiveSession *session, UInt32 index, wchar_t *name) {
  SzArEx_GetFileNameUtf16(&session->database, index, (UInt16 *)name);
}

bool ArchiveIsFolder(const ArchiveSession *session, UInt32 index) {
  return SzArEx_IsDir(&session->database, index);
}

uint64_t ArchiveEntrySize(const ArchiveSession *session, UInt32 index) {
  return SzArEx_GetFileSize(&session->database, index);
}

bool ArchiveAttributes(const ArchiveSession *session, UInt32 index, DWORD *attributes) {
  if (!SzBitWithVals_Check(&session->database.Attribs, index)) return false;
  *attributes = session->database.Attribs.Vals[index];
  return true;
}

bool ArchiveModificationTime(const ArchiveSession *session, UInt32 index, FILETIME *time) {
  if (!SzBitWithVals_Check(&session->database.MTime, index)) return false;
  time->dwLowDateTime = session->database.MTime.Vals[index].Low;
  time->dwHighDateTime = session->database.MTime.Vals[index].High;
  return true;
}

void ArchiveReleaseBlock(ArchiveSession *session) {
  ISzAlloc_Free(&session->mainAllocator, session->blockBuffer);
  session->blockBuffer = nullptr;
  session->blockBufferSize = 0;
  session->blockIndex = 0xFFFFFFFF;
}

void ArchiveReleaseRest(ArchiveSession *session) {
  if (session->databaseReady) SzArEx_Free(&session->database, &session->mainAllocator);
  session->databaseReady = false;
  ISzAlloc_Free(&session->mainAllocator, session->lookStream.buf);
  session->lookStream.buf = nullptr;
  session->lookStream.bufSize = 0;
  File_Close(&session->fileStream.file);
}

void ArchiveCleanUp(ArchiveSession *session) {
  ArchiveReleaseBlock(session);
  ArchiveReleaseRest(session);
}

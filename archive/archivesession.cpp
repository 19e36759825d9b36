// archivesession.cpp: allocators, streams, the open sequence and the entry queries.
#include "archivesession.h"

#include "blockcoder.h"
#include "crc32.h"
#include "runtimesearch.h"

// Opens a 7z archive in place inside a larger file and answers queries about its entries.
// ArchivePrepare must run first, since it puts the session in a state that the release functions
// accept even when opening fails. Both open functions then open the file, seek, attach the
// look-ahead buffer and let the SDK parse the headers through it. The queries read the database
// this fills, and ArchiveCleanUp ends the decoding before it frees the rest.
static void *AllocateBlock(ISzAllocPtr, size_t size) {
  if (size == 0) return nullptr;
  return HeapAlloc(GetProcessHeap(), 0, size);
}

// Accepts null because the release functions pass pointers that may never have been allocated.
static void ReleaseMemory(ISzAllocPtr, void *block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void ArchiveBuildCrcTables(void) { Crc32Prepare(); }

void ArchivePrepare(ArchiveSession *session) {
  session->mainAllocator.Alloc = AllocateBlock;
  session->mainAllocator.Free = ReleaseMemory;
  session->tempAllocator.Alloc = AllocateBlock;
  session->tempAllocator.Free = ReleaseMemory;
  PackageFileInit(&session->file);
  // Exact mode: the reader gets only the bytes it asks for, never read-ahead beyond.
  LookToRead2_CreateVTable(&session->lookStream, False);
  session->lookStream.realStream = &session->file.vt;
  session->lookStream.buf = nullptr;
  session->lookStream.bufSize = 0;
  LookToRead2_INIT(&session->lookStream);
  SzArEx_Init(&session->database);
  session->blockIndex = 0xFFFFFFFF;
  session->blockBuffer = nullptr;
  session->blockBufferSize = 0;
  session->packagePath = nullptr;
  BlockDecodeInit(&session->blockDecode);
  BlockStreamInit(&session->blockStream);
  BlockPartsInit(&session->blockParts);
  session->streamedEntry = 0xFFFFFFFF;
  session->entryLeft = 0;
  session->entryCrc = 0;
}

static int OpenPackageFile(ArchiveSession *session, const wchar_t *packagePath) {
  session->packagePath = packagePath;
  return PackageFileOpen(&session->file, packagePath);
}

// The steps after the file is open: position, look-ahead buffer, database.
static int OpenDatabaseAt(ArchiveSession *session, uint64_t offset) {
  int result = PackageFileSeek(&session->file, offset);
  if (result != kArchiveOk) return result;
  Byte *buffer = (Byte *)ISzAlloc_Alloc(&session->mainAllocator, kLookAheadBufferSize);
  if (buffer == nullptr) return kArchiveNoMemory;
  session->lookStream.buf = buffer;
  session->lookStream.bufSize = kLookAheadBufferSize;
  LookToRead2_INIT(&session->lookStream);
  return SzArEx_Open(&session->database, &session->lookStream.vt, &session->mainAllocator,
                     &session->tempAllocator);
}

int ArchiveOpenAt(ArchiveSession *session, const wchar_t *packagePath, uint64_t offset) {
  int result = OpenPackageFile(session, packagePath);
  return result == kArchiveOk ? OpenDatabaseAt(session, offset) : result;
}

// The signature search reads the session's file from where it stands.
static int ReadSessionFile(void *context, uint8_t *buffer, size_t *size) {
  return PackageFileRead(&((ArchiveSession *)context)->file, buffer, size) == kArchiveOk ? 0 : 1;
}

int ArchiveOpenBehind(ArchiveSession *session, const wchar_t *packagePath, uint64_t searchStart) {
  int result = OpenPackageFile(session, packagePath);
  if (result == kArchiveOk) result = PackageFileSeek(&session->file, searchStart);
  if (result != kArchiveOk) return result;
  // One window for the process: start-up searches once, on one thread.
  static uint8_t window[kSearchWindowSize];
  ByteSource source = {ReadSessionFile, session};
  uint64_t found = 0;
  if (!FindRuntimeArchive(&source, searchStart, window, sizeof window, &found)) return kArchiveNotFound;
  return OpenDatabaseAt(session, found);
}

UInt32 ArchiveEntryCount(const ArchiveSession *session) { return session->database.NumFiles; }

size_t ArchiveNameLength(const ArchiveSession *session, UInt32 index) {
  // A null destination makes the reader only count, which gives the size of buffer ArchiveCopyName
  // needs.
  return SzArEx_GetFileNameUtf16(&session->database, index, nullptr);
}

void ArchiveCopyName(const ArchiveSession *session, UInt32 index, wchar_t *name) {
  // No buffer size is passed, so name must have room for ArchiveNameLength units. The cast holds
  // because wchar_t is 16 bits wide on Windows.
  SzArEx_GetFileNameUtf16(&session->database, index, (UInt16 *)name);
}

bool ArchiveIsFolder(const ArchiveSession *session, UInt32 index) {
  return SzArEx_IsDir(&session->database, index);
}

uint64_t ArchiveEntrySize(const ArchiveSession *session, UInt32 index) {
  return SzArEx_GetFileSize(&session->database, index);
}

bool ArchiveAttributes(const ArchiveSession *session, UInt32 index, DWORD *attributes) {
  // An entry may have no stored attributes; *attributes is then left untouched.
  if (!SzBitWithVals_Check(&session->database.Attribs, index)) return false;
  *attributes = session->database.Attribs.Vals[index];
  return true;
}

bool ArchiveModificationTime(const ArchiveSession *session, UInt32 index, FILETIME *time) {
  if (!SzBitWithVals_Check(&session->database.MTime, index)) return false;
  // The stored halves already use FILETIME's units, so they are copied without conversion.
  time->dwLowDateTime = session->database.MTime.Vals[index].Low;
  time->dwHighDateTime = session->database.MTime.Vals[index].High;
  return true;
}

void ArchiveReleaseBlock(ArchiveSession *session) {
  BlockDecodeEnd(&session->blockDecode); // its threads write into the buffer
  ISzAlloc_Free(&session->mainAllocator, session->blockBuffer);
  session->blockBuffer = nullptr;
  session->blockBufferSize = 0;
  session->blockIndex = 0xFFFFFFFF;
  BlockStreamEnd(&session->blockStream, &session->mainAllocator);
  BlockPartsEnd(&session->blockParts);
  session->streamedEntry = 0xFFFFFFFF;
  session->entryLeft = 0;
}

void ArchiveReleaseRest(ArchiveSession *session) {
  SzArEx_Free(&session->database, &session->mainAllocator);
  ISzAlloc_Free(&session->mainAllocator, session->lookStream.buf);
  session->lookStream.buf = nullptr;
  session->lookStream.bufSize = 0;
  PackageFileClose(&session->file);
}

void ArchiveCleanUp(ArchiveSession *session) {
  ArchiveReleaseBlock(session);
  ArchiveReleaseRest(session);
}

// archiveaccess.cpp: allocators, streams and the 7z reader's entry points for one run.
#include "archiveaccess.h"

uint64_t g_wholeBlockLimit = 0xFFFFFFFF;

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
  session->packagePath = nullptr;
  BlockDecodeInit(&session->blockDecode);
  BlockStreamInit(&session->blockStream);
  session->streamedEntry = 0xFFFFFFFF;
  session->entryLeft = 0;
  session->entryCrc = CRC_INIT_VAL;
}

int ArchiveOpenFile(ArchiveSession *session, const wchar_t *packagePath) {
  session->packagePath = packagePath;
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

// Where entry index's bytes lie in its block.
static void EntryPlace(const CSzArEx *db, UInt32 index, UInt64 *offset, UInt64 *size) {
  UInt32 block = db->FileToFolder[index];
  *offset = db->UnpackPositions[index] - db->UnpackPositions[db->FolderToFile[block]];
  *size = SzArEx_GetFileSize(db, index);
}

// Extracts entry index through the reader and its cache of the block, all at once.
static int ExtractThroughReader(ArchiveSession *session, UInt32 index, EntryBytes *bytes) {
  size_t offset = 0, size = 0;
  int result = ArchiveExtractEntry(session, index, &offset, &size);
  bytes->offset = offset;
  bytes->size = size;
  return result;
}

// Brings the block stream to the first byte of entry index (which has data), starting
// the block again when the stream is past it or in another block.
static int StreamToEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes) {
  const CSzArEx *db = &session->database;
  BlockStream *stream = &session->blockStream;
  UInt32 block = db->FileToFolder[index];
  UInt64 offset, size;
  EntryPlace(db, index, &offset, &size);
  int result = SZ_OK;
  if (stream->blockIndex != block || stream->position > offset)
    result = BlockStreamBegin(stream, db, &session->lookStream.vt, block, &session->mainAllocator);
  if (result != SZ_OK) return result;
  if (offset + size > stream->unpackSize || offset + size < offset) return SZ_ERROR_FAIL;
  while (result == SZ_OK && stream->position < offset) {
    const Byte *skipped;
    size_t got;
    UInt64 gap = offset - stream->position;
    size_t wanted = gap < (UInt64)(size_t)-1 ? (size_t)gap : (size_t)-1;
    result = BlockStreamNext(stream, &session->lookStream.vt, wanted, &skipped, &got);
    if (result == SZ_OK && got == 0) result = SZ_ERROR_FAIL;
  }
  if (result != SZ_OK) return result;
  session->streamedEntry = index;
  session->entryLeft = size;
  session->entryCrc = CRC_INIT_VAL;
  bytes->streamed = true;
  bytes->size = size;
  return SZ_OK;
}

// An entry of the block being decoded by threads: waits for its bytes and checks them.
static int HeldEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes) {
  const CSzArEx *db = &session->database;
  UInt64 offset, size;
  EntryPlace(db, index, &offset, &size);
  if (offset + size > session->blockBufferSize || offset + size < offset) return SZ_ERROR_FAIL;
  int result = BlockDecodeWait(&session->blockDecode, offset + size);
  if (result != SZ_OK) return result;
  if (SzBitWithVals_Check(&db->CRCs, index)) {
    // Mostly the decoding thread has worked the CRC out already, while the bytes were fresh.
    UInt32 crc = 0;
    if (!BlockDecodeEntryCrc(&session->blockDecode, index, &crc))
      crc = CrcCalc(session->blockBuffer + offset, (size_t)size);
    if (crc != db->CRCs.Vals[index]) return SZ_ERROR_CRC;
  }
  bytes->offset = (size_t)offset;
  bytes->size = size;
  return SZ_OK;
}

// Starts the threads on block into a buffer of its whole size. Returns 0, 4 for a method
// they do not decode, or 2 when there is no memory for the buffer or the threads.
static int HoldBlock(ArchiveSession *session, UInt32 block, UInt64 blockSize) {
  const CSzArEx *db = &session->database;
  if (!BlockDecodeTakes(db, block)) return SZ_ERROR_UNSUPPORTED;
  Byte *buffer = (Byte *)ISzAlloc_Alloc(&session->mainAllocator, (size_t)blockSize);
  if (buffer == nullptr) return SZ_ERROR_MEM;
  session->blockBuffer = buffer;
  session->blockBufferSize = (size_t)blockSize;
  session->blockIndex = block;
  int result = BlockDecodeStart(&session->blockDecode, db, block, session->packagePath, buffer,
                                (size_t)blockSize, &session->tempAllocator);
  // A block that stores a CRC of its own is checked whole before any entry of it is used.
  if (result == SZ_OK && SzBitWithVals_Check(&db->db.FolderCRCs, block)) {
    result = BlockDecodeWait(&session->blockDecode, blockSize);
    if (result == SZ_OK && CrcCalc(buffer, (size_t)blockSize) != db->db.FolderCRCs.Vals[block])
      result = SZ_ERROR_CRC;
  }
  if (result != SZ_OK) ArchiveReleaseBlock(session);
  return result;
}

int ArchiveLocateEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes) {
  bytes->streamed = false;
  bytes->offset = 0;
  bytes->size = 0;
  session->streamedEntry = 0xFFFFFFFF;
  session->entryLeft = 0;
  const CSzArEx *db = &session->database;
  UInt32 block = db->FileToFolder[index];
  if (block == 0xFFFFFFFF) {
    // An entry without data drops the cache, as the reader does.
    ArchiveReleaseBlock(session);
    return ExtractThroughReader(session, index, bytes);
  }
  // An entry of the block being streamed goes on from the stream: trying to hold that
  // block whole again would fail as it did for the entry before.
  if (block == session->blockStream.blockIndex) return StreamToEntry(session, index, bytes);
  if (block == session->blockIndex && session->blockBuffer != nullptr) {
    if (session->blockDecode.running) return HeldEntry(session, index, bytes);
    // A block of another method, decoded by the reader: served from its cache.
    return ExtractThroughReader(session, index, bytes);
  }
  ArchiveReleaseBlock(session);
  UInt64 blockSize = SzAr_GetFolderUnpackSize(&db->db, block);
  if (blockSize <= g_wholeBlockLimit) {
    int result = HoldBlock(session, block, blockSize);
    if (result == SZ_OK) return HeldEntry(session, index, bytes);
    if (result == kArchiveUnsupported) result = ExtractThroughReader(session, index, bytes);
    // Out of memory for the whole block, its buffer or its decoding: streaming needs
    // only the dictionary.
    if (result != kArchiveNoMemory) return result;
    bytes->offset = 0;
    bytes->size = 0;
    ArchiveReleaseBlock(session);
  }
  int result = StreamToEntry(session, index, bytes);
  // Only LZMA and LZMA2 blocks can be streamed; any other is too large, as it always was.
  return result == kArchiveUnsupported ? kArchiveNoMemory : result;
}

int ArchiveReadEntry(ArchiveSession *session, size_t wanted, const Byte **data, size_t *got) {
  *data = nullptr;
  *got = 0;
  if (session->streamedEntry == 0xFFFFFFFF) return SZ_ERROR_FAIL;
  if (session->entryLeft == 0) return SZ_OK;
  if (wanted > session->entryLeft) wanted = (size_t)session->entryLeft;
  int result = BlockStreamNext(&session->blockStream, &session->lookStream.vt, wanted, data, got);
  if (result != SZ_OK) return result;
  if (*got == 0) return SZ_ERROR_FAIL; // the block ended inside the entry
  session->entryLeft -= *got;
  session->entryCrc = CrcUpdate(session->entryCrc, *data, *got);
  const CSzArEx *db = &session->database;
  UInt32 index = session->streamedEntry;
  if (session->entryLeft == 0 && SzBitWithVals_Check(&db->CRCs, index) &&
      CRC_GET_DIGEST(session->entryCrc) != db->CRCs.Vals[index])
    return SZ_ERROR_CRC;
  return SZ_OK;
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
  BlockDecodeEnd(&session->blockDecode); // its threads write into the buffer
  ISzAlloc_Free(&session->mainAllocator, session->blockBuffer);
  session->blockBuffer = nullptr;
  session->blockBufferSize = 0;
  session->blockIndex = 0xFFFFFFFF;
  BlockStreamEnd(&session->blockStream, &session->mainAllocator);
  session->streamedEntry = 0xFFFFFFFF;
  session->entryLeft = 0;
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

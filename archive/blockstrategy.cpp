// blockstrategy.cpp: an entry's bytes by its block's strategy: held whole and decoded by
// threads, held whole through the reader, or streamed.
#include "blockstrategy.h"

#include "blockbcj2.h"

extern "C" {
#include "7zCrc.h"
}

uint64_t g_wholeBlockLimit = 0xFFFFFFFF;
uint64_t g_partsHeldLimit = (uint64_t)128 << 20;

int ArchiveExtractEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes) {
  size_t offset = 0, size = 0;
  int result = SzArEx_Extract(&session->database, &session->lookStream.vt, index, &session->blockIndex,
                              &session->blockBuffer, &session->blockBufferSize, &offset, &size,
                              &session->mainAllocator, &session->tempAllocator);
  bytes->streamed = false;
  bytes->data = result == kArchiveOk && session->blockBuffer != nullptr ? session->blockBuffer + offset : nullptr;
  bytes->size = result == kArchiveOk ? size : 0;
  return result;
}

// Where entry index's bytes lie in its block.
static void EntryPlace(const CSzArEx *db, UInt32 index, UInt64 *offset, UInt64 *size) {
  UInt32 block = db->FileToFolder[index];
  *offset = db->UnpackPositions[index] - db->UnpackPositions[db->FolderToFile[block]];
  *size = SzArEx_GetFileSize(db, index);
}

// The block being streamed (0xFFFFFFFF: none), through the window or in parts.
static UInt32 StreamedBlock(const ArchiveSession *session) {
  return session->blockParts.running ? session->blockParts.blockIndex : session->blockStream.blockIndex;
}

// The streamed block's next bytes in order (BlockStreamNext, or BlockPartsNext).
static int StreamNext(ArchiveSession *session, size_t wanted, const Byte **data, size_t *got) {
  if (session->blockParts.running) return BlockPartsNext(&session->blockParts, wanted, data, got);
  return BlockStreamNext(&session->blockStream, &session->lookStream.vt, wanted, data, got);
}

// Starts streaming block from its first byte: side by side in parts when parts were
// found (partCount of them, at least 2; BCJ2's main stream, any number) and their windows
// can be had, else through one window (but BCJ2 only in parts).
static int BeginStream(ArchiveSession *session, UInt32 block, const BlockCoder *coder, const BlockPart *parts,
                       UInt32 partCount) {
  const CSzArEx *db = &session->database;
  bool bcj2 = coder->filter.method == kMethodBcj2;
  if ((partCount >= 2 || bcj2) && BlockPartsBegin(&session->blockParts, db, block, coder, parts, partCount,
                                                  session->packagePath, &session->tempAllocator) == kArchiveOk) {
    // The side streams are read while the threads decode the main stream's first parts.
    int result = bcj2 ? Bcj2ReadSideStreams(&session->blockParts, db, &session->lookStream.vt) : kArchiveOk;
    if (result != kArchiveOk) BlockPartsEnd(&session->blockParts);
    return result;
  }
  if (bcj2) return kArchiveNoMemory;
  return BlockStreamBegin(&session->blockStream, db, &session->lookStream.vt, block, &session->mainAllocator);
}

// Brings the streamed block to the first byte of entry index (which has data), starting
// the block again when the stream is past it.
static int StreamToEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes) {
  const CSzArEx *db = &session->database;
  UInt64 offset, size;
  EntryPlace(db, index, &offset, &size);
  int result = kArchiveOk;
  bool inParts = session->blockParts.running;
  UInt64 position = inParts ? session->blockParts.position : session->blockStream.position;
  if (position > offset) {
    UInt32 block = StreamedBlock(session);
    if (inParts) {
      // Ending the parts leaves their list in the record, to begin again from.
      BlockParts *parts = &session->blockParts;
      BlockCoder coder = parts->coder;
      UInt32 count = parts->partCount;
      BlockPartsEnd(parts);
      result = BeginStream(session, block, &coder, parts->parts, count);
    } else {
      result = BlockStreamBegin(&session->blockStream, db, &session->lookStream.vt, block,
                                &session->mainAllocator);
    }
    position = 0;
  }
  if (result != kArchiveOk) return result;
  UInt64 unpackSize = SzAr_GetFolderUnpackSize(&db->db, db->FileToFolder[index]);
  if (offset + size > unpackSize || offset + size < offset) return kArchiveFailure;
  while (result == kArchiveOk && position < offset) {
    const Byte *skipped;
    size_t got;
    UInt64 gap = offset - position;
    size_t wanted = gap < (UInt64)(size_t)-1 ? (size_t)gap : (size_t)-1;
    result = StreamNext(session, wanted, &skipped, &got);
    if (result == kArchiveOk && got == 0) result = kArchiveFailure;
    position += got;
  }
  if (result != kArchiveOk) return result;
  session->streamedEntry = index;
  session->entryLeft = size;
  session->entryCrc = CRC_INIT_VAL;
  bytes->streamed = true;
  bytes->size = size;
  return kArchiveOk;
}

// An entry of the block being decoded by threads: waits for its bytes and checks them.
static int HeldEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes) {
  const CSzArEx *db = &session->database;
  UInt64 offset, size;
  EntryPlace(db, index, &offset, &size);
  if (offset + size > session->blockBufferSize || offset + size < offset) return kArchiveFailure;
  int result = BlockDecodeWait(&session->blockDecode, offset + size);
  if (result != kArchiveOk) return result;
  if (SzBitWithVals_Check(&db->CRCs, index)) {
    // Mostly the decoding thread has worked the CRC out already, while the bytes were fresh.
    UInt32 crc = 0;
    if (!BlockDecodeEntryCrc(&session->blockDecode, index, &crc))
      crc = CrcCalc(session->blockBuffer + offset, (size_t)size);
    if (crc != db->CRCs.Vals[index]) return kArchiveCrcError;
  }
  bytes->data = session->blockBuffer + offset;
  bytes->size = size;
  return kArchiveOk;
}

// Starts the threads on block into a buffer of its whole size. Returns 0, 4 for a method
// they do not decode, or 2 when there is no memory for the buffer or the threads.
static int HoldBlock(ArchiveSession *session, UInt32 block, UInt64 blockSize) {
  const CSzArEx *db = &session->database;
  if (!BlockDecodeTakes(db, block)) return kArchiveUnsupported;
  Byte *buffer = (Byte *)ISzAlloc_Alloc(&session->mainAllocator, (size_t)blockSize);
  if (buffer == nullptr) return kArchiveNoMemory;
  session->blockBuffer = buffer;
  session->blockBufferSize = (size_t)blockSize;
  session->blockIndex = block;
  int result = BlockDecodeStart(&session->blockDecode, db, block, session->packagePath, buffer,
                                (size_t)blockSize, &session->tempAllocator);
  // A block that stores a CRC of its own is checked whole before any entry of it is used.
  if (result == kArchiveOk && SzBitWithVals_Check(&db->db.FolderCRCs, block)) {
    result = BlockDecodeWait(&session->blockDecode, blockSize);
    if (result == kArchiveOk && CrcCalc(buffer, (size_t)blockSize) != db->db.FolderCRCs.Vals[block])
      result = kArchiveCrcError;
  }
  if (result != kArchiveOk) ArchiveReleaseBlock(session);
  return result;
}

int ArchiveLocateEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes) {
  bytes->streamed = false;
  bytes->data = nullptr;
  bytes->size = 0;
  session->streamedEntry = 0xFFFFFFFF;
  session->entryLeft = 0;
  const CSzArEx *db = &session->database;
  UInt32 block = db->FileToFolder[index];
  if (block == 0xFFFFFFFF) {
    // An entry without data drops the cache, as the reader does.
    ArchiveReleaseBlock(session);
    return ArchiveExtractEntry(session, index, bytes);
  }
  // An entry of the block being streamed goes on from the stream: trying to hold that
  // block whole again would fail as it did for the entry before.
  if (block == StreamedBlock(session)) return StreamToEntry(session, index, bytes);
  if (block == session->blockIndex && session->blockBuffer != nullptr) {
    if (session->blockDecode.running) return HeldEntry(session, index, bytes);
    // A block of another method, decoded by the reader: served from its cache.
    return ArchiveExtractEntry(session, index, bytes);
  }
  ArchiveReleaseBlock(session);
  UInt64 blockSize = SzAr_GetFolderUnpackSize(&db->db, block);
  // A block that decodes as one stretch and is larger than its dictionary goes through
  // the window: its peak memory is then the dictionary's, not the block's, for about the
  // same time (under Wine, medians of 5 over three runs on a loaded machine: a one-stream
  // block of 69 MiB, 0.32 to 0.40 s and 51 MiB streamed, 0.33 to 0.49 s and 90 MiB held;
  // 60 MiB of text, 1.19 to 1.28 s and 51 MiB against 1.16 to 1.50 s and 81 MiB). A
  // smaller one would need a window of its own size, and holding it lets the writes
  // overlap its decoding (5,000 small files in 10 MiB: 2.26 s held, 2.54 s streamed). A
  // block of independent parts is held for its threads (300 MiB in three parts: 3.1 s
  // held, 5.7 s streamed) up to g_partsHeldLimit; a larger one is decoded side by side
  // through windows of the threads' own, so that its memory does not follow its size.
  // A BCJ2 block over an LZMA2 main stream is always streamed, its main stream in parts.
  BlockCoder coder;
  int coding = ReadBlockCoder(db, block, &coder);
  bool coded = coding == kArchiveOk;
  bool bcj2 = coded && coder.filter.method == kMethodBcj2;
  UInt64 partsSize = bcj2 ? Bcj2MainSize(db, block) : blockSize;
  // The parts are found into the record that decodes them.
  BlockPart *parts = session->blockParts.parts;
  UInt32 partCount = bcj2 ? FindBlockParts(&coder, session->packagePath, partsSize, parts, 1) : 1;
  if (coded && BlockCoderDictionary(&coder) < partsSize) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwNumberOfProcessors > 1)
      partCount = FindBlockParts(&coder, session->packagePath, partsSize, parts, kPartsMax);
  }
  bool hold = !bcj2 && blockSize <= g_wholeBlockLimit && (!coded || BlockCoderDictionary(&coder) >= blockSize ||
                                                 (partCount > 1 && blockSize <= g_partsHeldLimit));
  if (hold) {
    int result = HoldBlock(session, block, blockSize);
    if (result == kArchiveOk) return HeldEntry(session, index, bytes);
    if (result == kArchiveUnsupported) result = ArchiveExtractEntry(session, index, bytes);
    // Out of memory for the whole block, its buffer or its decoding: streaming needs
    // only the windows.
    if (result != kArchiveNoMemory) return result;
    bytes->data = nullptr;
    bytes->size = 0;
    ArchiveReleaseBlock(session);
  }
  // Only LZMA and LZMA2 blocks can be streamed; any other is too large, as it always was,
  // and a coder the reader would refuse is refused with its code.
  if (!coded) return coding == kArchiveUnsupported ? kArchiveNoMemory : coding;
  int result = BeginStream(session, block, &coder, parts, partCount);
  if (result == kArchiveOk) result = StreamToEntry(session, index, bytes);
  return result == kArchiveUnsupported ? kArchiveNoMemory : result;
}

int ArchiveReadEntry(ArchiveSession *session, size_t wanted, const Byte **data, size_t *got) {
  *data = nullptr;
  *got = 0;
  if (session->streamedEntry == 0xFFFFFFFF) return kArchiveFailure;
  if (session->entryLeft == 0) return kArchiveOk;
  if (wanted > session->entryLeft) wanted = (size_t)session->entryLeft;
  int result = StreamNext(session, wanted, data, got);
  if (result != kArchiveOk) return result;
  if (*got == 0) return kArchiveFailure; // the block ended inside the entry
  session->entryLeft -= *got;
  session->entryCrc = CrcUpdate(session->entryCrc, *data, *got);
  const CSzArEx *db = &session->database;
  UInt32 index = session->streamedEntry;
  if (session->entryLeft == 0 && SzBitWithVals_Check(&db->CRCs, index) &&
      CRC_GET_DIGEST(session->entryCrc) != db->CRCs.Vals[index])
    return kArchiveCrcError;
  return kArchiveOk;
}

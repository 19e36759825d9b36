// blockdecode.cpp: a block decoded into memory by threads, segment by segment.
#include "blockdecode.h"

#include "exceptionguard.h"
#include "packagefile.h"

extern "C" {
#include "7zCrc.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"
}

enum : UInt32 {
  kPublishStep = 1 << 20 // bytes decoded between two reports of progress
};

void BlockDecodeInit(BlockDecode *decode) {
  decode->running = false;
  decode->database = nullptr;
  decode->entryCrcs = nullptr;
  decode->crcReady = nullptr;
  decode->fileCount = 0;
  decode->segmentCount = 0;
  decode->threadCount = 0;
  decode->progress = nullptr;
  decode->buffer = nullptr;
  decode->size = 0;
  decode->filter.method = 0;
}

static UInt64 EntryStart(const BlockDecode *decode, UInt32 file) {
  const CSzArEx *db = decode->database;
  return db->UnpackPositions[decode->firstFile + file] - db->UnpackPositions[decode->firstFile];
}

// Runs the CRCs of the entries over the block bytes [from, to) that were just decoded.
static void CountEntries(BlockDecode *decode, EntryCursor *cursor, UInt64 from, UInt64 to) {
  while (from < to && cursor->file < decode->fileCount) {
    UInt64 start = EntryStart(decode, cursor->file), end = EntryStart(decode, cursor->file + 1);
    if (end <= from) { // an entry without data, or one that ended before these bytes
      ++cursor->file;
      continue;
    }
    UInt64 last = end < to ? end : to;
    if (from == start) {
      cursor->crc = CRC_INIT_VAL;
      cursor->counted = true;
    }
    if (cursor->counted) cursor->crc = CrcUpdate(cursor->crc, decode->buffer + from, (size_t)(last - from));
    if (last == end) {
      if (cursor->counted) {
        decode->entryCrcs[cursor->file] = CRC_GET_DIGEST(cursor->crc);
        decode->crcReady[cursor->file] = 1;
      }
      ++cursor->file;
      cursor->counted = false;
    }
    from = last;
  }
}

// The filter over the bytes from its position to the end of those settled in order (all
// segments before complete, the one there settled so far), then the entries' CRCs over
// what it converted. Only one thread at a time runs it.
static void ConvertSettled(BlockDecode *decode) {
  UInt32 end = 0;
  for (UInt32 i = 0; i < decode->segmentCount; ++i) {
    const DecodeSegment *segment = &decode->segments[i];
    UInt32 settled = (UInt32)segment->settled;
    end = segment->unpackStart + settled;
    if (settled < segment->unpackSize) break;
  }
  UInt32 from = decode->filterPosition;
  if (end <= from) return;
  MemoryBarrier(); // the bytes were written before their count was published
  size_t done = BlockFilterRun(&decode->filter, decode->buffer + from, end - from, end == decode->size);
  CountEntries(decode, &decode->filterCursor, from, from + done);
  decode->filterPosition = from + (UInt32)done;
  InterlockedExchange(&decode->filteredEnd, (LONG)decode->filterPosition);
}

// Runs the filter as far as the bytes have settled, unless another thread is running it:
// that one then goes on until no thread has asked for a run after its last one.
static void AdvanceFilter(BlockDecode *decode) {
  for (;;) {
    InterlockedExchange(&decode->filterPending, 1);
    if (InterlockedCompareExchange(&decode->filterBusy, 1, 0) != 0) return;
    while (InterlockedExchange(&decode->filterPending, 0) != 0) ConvertSettled(decode);
    InterlockedExchange(&decode->filterBusy, 0);
    if (decode->filterPending == 0) return;
  }
}

// Decodes one segment into its place in the buffer, publishing its progress.
static int DecodeOneSegment(BlockDecode *decode, DecodeSegment *segment, ILookInStreamPtr input,
                            CLzma2Dec *decoder) {
  EntryCursor cursor = {0, CRC_INIT_VAL, false};
  while (cursor.file < decode->fileCount && EntryStart(decode, cursor.file + 1) <= segment->unpackStart)
    ++cursor.file;
  CLzmaDec *lzma = &decoder->decoder;
  int result = LookInStream_SeekTo(input, segment->packStart);
  if (result != kArchiveOk) return result;
  lzma->dic = decode->buffer + segment->unpackStart;
  lzma->dicBufSize = segment->unpackSize;
  if (decode->coder.lzma2)
    Lzma2Dec_Init(decoder);
  else
    LzmaDec_Init(lzma);
  bool lastSegment = segment->unpackStart + segment->unpackSize == decode->size;
  UInt64 packLeft = segment->packSize;
  size_t published = 0;
  while (lzma->dicPos < lzma->dicBufSize) {
    if (decode->stop) return kArchiveOk;
    size_t limit = lzma->dicPos + kPublishStep;
    if (limit > lzma->dicBufSize) limit = lzma->dicBufSize;
    // Only the block's end may carry the end mark; a segment that a later one follows
    // stops at its last byte, at a chunk boundary, with all its packed bytes taken.
    result = DecodeToLimit(decoder, decode->coder.lzma2, input, &packLeft, limit,
                           lastSegment && limit == lzma->dicBufSize);
    if (result != kArchiveOk) return result;
    if (decode->filter.method != 0) {
      // A match reaches back at most the dictionary's size: bytes before that are the
      // filter's to convert in place.
      size_t settled = lzma->dicPos == lzma->dicBufSize ? lzma->dicPos
                       : lzma->dicPos > lzma->prop.dicSize ? lzma->dicPos - lzma->prop.dicSize : 0;
      InterlockedExchange(&segment->decoded, (LONG)lzma->dicPos);
      InterlockedExchange(&segment->settled, (LONG)settled);
      AdvanceFilter(decode);
    } else {
      // The CRCs first: publishing the count makes them visible with the bytes.
      CountEntries(decode, &cursor, segment->unpackStart + published, segment->unpackStart + lzma->dicPos);
      published = lzma->dicPos;
      InterlockedExchange(&segment->decoded, (LONG)lzma->dicPos);
    }
    SetEvent(decode->progress);
  }
  return packLeft == 0 ? kArchiveOk : kArchiveCorruptData;
}

// One segment's decoding as a guarded routine.
struct SegmentWork {
  BlockDecode *decode;
  DecodeSegment *segment;
  ILookInStreamPtr input;
  CLzma2Dec *decoder;
};

static int DecodeGuardedSegment(void *context) {
  SegmentWork *work = (SegmentWork *)context;
  return DecodeOneSegment(work->decode, work->segment, work->input, work->decoder);
}

// A decoding thread: takes segments in order until none is left, reading the package
// file through a handle and a look-ahead buffer of its own.
static DWORD WINAPI DecodeThreadMain(void *parameter) {
  BlockDecode *decode = (BlockDecode *)parameter;
  const BlockCoder *coder = &decode->coder;
  PackageFile file;
  CLookToRead2 look;
  CLzma2Dec decoder;
  int setup = PackageReaderOpen(&file, &look, decode->packagePath, kLookAheadBufferSize, decode->alloc);
  Lzma2Dec_CONSTRUCT(&decoder);
  if (setup == kArchiveOk)
    setup = coder->lzma2 ? Lzma2Dec_AllocateProbs(&decoder, coder->props[0], decode->alloc)
                         : LzmaDec_AllocateProbs(&decoder.decoder, coder->props, sizeof coder->props, decode->alloc);
  for (;;) {
    LONG index = InterlockedIncrement(&decode->nextSegment) - 1;
    if (index >= (LONG)decode->segmentCount || decode->stop) break;
    DecodeSegment *segment = &decode->segments[index];
    // A fault while decoding (damaged data the decoder does not survive) fails the segment
    // like any other error, instead of ending the process outside the script's guard.
    int result = setup;
    if (result == kArchiveOk) {
      SegmentWork work = {decode, segment, &look.vt, &decoder};
      DWORD code = 0;
      if (!RunGuardedWith(DecodeGuardedSegment, &work, &result, &code)) result = kArchiveFailure;
    }
    if (result != kArchiveOk) InterlockedExchange(&segment->result, result);
    SetEvent(decode->progress);
  }
  // The dictionary is the caller's buffer: only the decoder's state is ours to free.
  Lzma2Dec_FreeProbs(&decoder, decode->alloc);
  PackageReaderClose(&file, &look, decode->alloc);
  return 0;
}

bool BlockDecodeTakes(const CSzArEx *database, UInt32 blockIndex) {
  BlockCoder coder;
  return ReadBlockCoder(database, blockIndex, &coder) == kArchiveOk && coder.filter.method != kMethodBcj2;
}

// Reads the block's coder and splits it into its segments, without a buffer: the part of
// starting the threads that BlockDecodeParts shares. Returns 0, or 4 for a method the
// threads do not decode.
static int PlanSegments(BlockDecode *decode, const CSzArEx *database, UInt32 blockIndex, const wchar_t *packagePath,
                        size_t size) {
  BlockDecodeInit(decode);
  if (!BlockDecodeTakes(database, blockIndex) || ReadBlockCoder(database, blockIndex, &decode->coder) != kArchiveOk)
    return kArchiveUnsupported;
  decode->size = (UInt32)size;
  decode->packagePath = packagePath;
  const BlockCoder *coder = &decode->coder;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // A block no longer than its dictionary holds no parts that do not depend on each other.
  BlockPart parts[kDecodeSegmentsMax];
  bool search = system.dwNumberOfProcessors > 1 && size > BlockCoderDictionary(coder);
  decode->segmentCount = FindBlockParts(coder, packagePath, size, parts, search ? kDecodeSegmentsMax : 1);
  for (UInt32 i = 0; i < decode->segmentCount; ++i) {
    DecodeSegment *segment = &decode->segments[i];
    segment->packStart = parts[i].packStart;
    segment->packSize = parts[i].packSize;
    segment->unpackStart = (UInt32)parts[i].unpackStart;
    segment->unpackSize = (UInt32)parts[i].unpackSize;
    segment->decoded = 0;
    segment->settled = 0;
    segment->result = 0;
  }
  return kArchiveOk;
}

UInt32 BlockDecodeParts(const CSzArEx *database, UInt32 blockIndex, const wchar_t *packagePath) {
  BlockDecode plan;
  UInt64 size = SzAr_GetFolderUnpackSize(&database->db, blockIndex);
  if (size > 0xFFFFFFFF || PlanSegments(&plan, database, blockIndex, packagePath, (size_t)size) != kArchiveOk)
    return 0;
  return plan.segmentCount;
}

int BlockDecodeStart(BlockDecode *decode, const CSzArEx *database, UInt32 blockIndex,
                     const wchar_t *packagePath, Byte *buffer, size_t size, ISzAllocPtr alloc) {
  if (PlanSegments(decode, database, blockIndex, packagePath, size) != kArchiveOk) return kArchiveUnsupported;
  decode->buffer = buffer;
  decode->database = database;
  decode->firstFile = database->FolderToFile[blockIndex];
  decode->fileCount = database->FolderToFile[blockIndex + 1] - decode->firstFile;
  decode->entryCrcs = (UInt32 *)ISzAlloc_Alloc(alloc, (size_t)decode->fileCount * 5);
  if (decode->entryCrcs == nullptr) {
    decode->fileCount = 0;
    return kArchiveNoMemory;
  }
  decode->crcReady = (Byte *)(decode->entryCrcs + decode->fileCount);
  for (UInt32 i = 0; i < decode->fileCount; ++i) decode->crcReady[i] = 0;
  decode->alloc = alloc;
  decode->nextSegment = 0;
  decode->stop = 0;
  decode->filter = decode->coder.filter;
  decode->filterPosition = 0;
  decode->filterCursor = {0, CRC_INIT_VAL, false};
  decode->filteredEnd = 0;
  decode->filterBusy = 0;
  decode->filterPending = 0;

  decode->progress = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (decode->progress == nullptr) {
    ISzAlloc_Free(alloc, decode->entryCrcs);
    BlockDecodeInit(decode);
    return kArchiveNoMemory;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  UInt32 processors = system.dwNumberOfProcessors;
  UInt32 wanted = decode->segmentCount < processors ? decode->segmentCount : processors;
  if (wanted > kDecodeThreadsMax) wanted = kDecodeThreadsMax;
  if (wanted == 0) wanted = 1;
  for (UInt32 i = 0; i < wanted; ++i) {
    HANDLE thread = CreateThread(nullptr, kDecoderStackSize, DecodeThreadMain, decode, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) break;
    decode->threads[decode->threadCount++] = thread;
  }
  if (decode->threadCount == 0) {
    CloseHandle(decode->progress);
    ISzAlloc_Free(alloc, decode->entryCrcs);
    BlockDecodeInit(decode);
    return kArchiveNoMemory;
  }
  decode->running = true;
  return kArchiveOk;
}

int BlockDecodeWait(BlockDecode *decode, uint64_t end) {
  if (!decode->running) return kArchiveFailure;
  for (;;) {
    bool ready = true;
    for (UInt32 i = 0; i < decode->segmentCount && ready; ++i) {
      const DecodeSegment *segment = &decode->segments[i];
      if (segment->unpackStart >= end) break;
      if (segment->result != 0) return (int)segment->result;
      uint64_t needed = end - segment->unpackStart;
      if (needed > segment->unpackSize) needed = segment->unpackSize;
      ready = (UInt32)segment->decoded >= needed;
    }
    if (decode->filter.method != 0) ready = ready && (UInt32)decode->filteredEnd >= end;
    if (ready) {
      MemoryBarrier(); // the bytes were written before their count was published
      return kArchiveOk;
    }
    WaitForSingleObject(decode->progress, INFINITE);
  }
}

bool BlockDecodeEntryCrc(const BlockDecode *decode, UInt32 index, UInt32 *crc) {
  if (!decode->running || index < decode->firstFile || index - decode->firstFile >= decode->fileCount) return false;
  UInt32 file = index - decode->firstFile;
  if (!decode->crcReady[file]) return false;
  *crc = decode->entryCrcs[file];
  return true;
}

void BlockDecodeEnd(BlockDecode *decode) {
  if (decode->running) {
    InterlockedExchange(&decode->stop, 1);
    WaitForMultipleObjects(decode->threadCount, decode->threads, TRUE, INFINITE);
    for (UInt32 i = decode->threadCount; i-- > 0;) CloseHandle(decode->threads[i]);
    CloseHandle(decode->progress);
    ISzAlloc_Free(decode->alloc, decode->entryCrcs);
  }
  BlockDecodeInit(decode);
}

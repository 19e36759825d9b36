// blockdecode.cpp: a block decoded into memory by threads, segment by segment.
#include "blockdecode.h"

extern "C" {
#include "7zFile.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"
}

enum : UInt32 { kMethodLzma = 0x030101, kMethodLzma2 = 0x21 };
enum : UInt32 {
  kLookAheadSize = 1 << 18,  // each thread's read buffer, as large as the caller's
  kPublishStep = 1 << 20,    // bytes decoded between two reports of progress
  kSegmentMin = 1 << 20,     // a part shorter than this is not worth a thread
  kChunkHeadersMax = 1 << 16 // chunk headers read at most when looking for segments
};

void BlockDecodeInit(BlockDecode *decode) {
  decode->running = false;
  decode->segmentCount = 0;
  decode->threadCount = 0;
  decode->progress = nullptr;
  decode->buffer = nullptr;
  decode->size = 0;
}

// Reads count bytes at offset through handle, without moving anything else.
static bool ReadAt(HANDLE handle, UInt64 offset, Byte *bytes, DWORD count) {
  OVERLAPPED at = {};
  at.Offset = (DWORD)offset;
  at.OffsetHigh = (DWORD)(offset >> 32);
  DWORD got = 0;
  return ReadFile(handle, bytes, count, &got, &at) && got == count;
}

// Splits an LZMA2 block at chunks that reset the dictionary, reading only the chunk
// headers. Anything unexpected ends the search: the rest stays one segment, and its
// decoding reports the fault.
static void FindSegments(BlockDecode *decode, UInt64 packStart, UInt64 packSize) {
  decode->segmentCount = 1;
  DecodeSegment *first = &decode->segments[0];
  first->packStart = packStart;
  first->unpackStart = 0;
  HANDLE file = CreateFileW(decode->packagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  UInt64 packed = 0, unpacked = 0;
  for (UInt32 chunk = 0; chunk < kChunkHeadersMax && packed < packSize; ++chunk) {
    Byte header[6];
    if (!ReadAt(file, packStart + packed, header, 1)) break;
    Byte control = header[0];
    UInt32 headerSize, dataSize, unpackSize;
    bool reset;
    if (control == 1 || control == 2) {
      if (!ReadAt(file, packStart + packed + 1, header + 1, 2)) break;
      headerSize = 3;
      dataSize = unpackSize = ((UInt32)header[1] << 8 | header[2]) + 1;
      reset = control == 1;
    } else if (control >= 0x80) {
      if (!ReadAt(file, packStart + packed + 1, header + 1, 4)) break;
      headerSize = control >= 0xC0 ? 6 : 5;
      unpackSize = ((UInt32)(control & 0x1F) << 16 | (UInt32)header[1] << 8 | header[2]) + 1;
      dataSize = ((UInt32)header[3] << 8 | header[4]) + 1;
      reset = control >= 0xE0;
    } else {
      break; // the end mark, or no chunk at all
    }
    DecodeSegment *current = &decode->segments[decode->segmentCount - 1];
    if (reset && unpacked - current->unpackStart >= kSegmentMin && decode->segmentCount < kDecodeSegmentsMax) {
      DecodeSegment *next = &decode->segments[decode->segmentCount++];
      next->packStart = packStart + packed;
      next->unpackStart = (UInt32)unpacked;
    }
    packed += headerSize + dataSize;
    unpacked += unpackSize;
    if (unpacked >= decode->size) break;
  }
  CloseHandle(file);
}

// Decodes one segment into its place in the buffer, publishing its progress.
static int DecodeOneSegment(BlockDecode *decode, DecodeSegment *segment, ILookInStreamPtr input,
                            CLzma2Dec *decoder) {
  CLzmaDec *lzma = &decoder->decoder;
  int result = LookInStream_SeekTo(input, segment->packStart);
  if (result != SZ_OK) return result;
  lzma->dic = decode->buffer + segment->unpackStart;
  lzma->dicBufSize = segment->unpackSize;
  if (decode->lzma2)
    Lzma2Dec_Init(decoder);
  else
    LzmaDec_Init(lzma);
  bool lastSegment = segment->unpackStart + segment->unpackSize == decode->size;
  UInt64 packLeft = segment->packSize;
  while (lzma->dicPos < lzma->dicBufSize || lastSegment) {
    if (decode->stop) return SZ_OK;
    size_t limit = lzma->dicPos + kPublishStep;
    if (limit > lzma->dicBufSize) limit = lzma->dicBufSize;
    // Only the block's end may carry the end mark; a segment that a later one follows
    // stops at its last byte, at a chunk boundary.
    bool end = lastSegment && limit == lzma->dicBufSize;
    ELzmaFinishMode finish = end ? LZMA_FINISH_END : LZMA_FINISH_ANY;
    for (;;) {
      const void *in = nullptr;
      size_t available = kLookAheadSize;
      if (available > packLeft) available = (size_t)packLeft;
      result = ILookInStream_Look(input, &in, &available);
      if (result != SZ_OK) return result;
      SizeT taken = available, before = lzma->dicPos;
      ELzmaStatus status;
      result = decode->lzma2 ? Lzma2Dec_DecodeToDic(decoder, limit, (const Byte *)in, &taken, finish, &status)
                             : LzmaDec_DecodeToDic(lzma, limit, (const Byte *)in, &taken, finish, &status);
      packLeft -= taken;
      if (result != SZ_OK) return result;
      result = ILookInStream_Skip(input, taken);
      if (result != SZ_OK) return result;
      bool complete = lzma->dicPos == limit;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
        if (!(end && complete && packLeft == 0)) return SZ_ERROR_DATA;
        InterlockedExchange(&segment->decoded, (LONG)lzma->dicPos);
        return SZ_OK;
      }
      if (end && complete && packLeft == 0 && !decode->lzma2 && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK) {
        InterlockedExchange(&segment->decoded, (LONG)lzma->dicPos);
        return SZ_OK;
      }
      if (complete && !end) break;
      if (taken == 0 && lzma->dicPos == before) return SZ_ERROR_DATA; // data cut short
    }
    InterlockedExchange(&segment->decoded, (LONG)lzma->dicPos);
    SetEvent(decode->progress);
    if (!lastSegment && lzma->dicPos == lzma->dicBufSize) return packLeft == 0 ? SZ_OK : SZ_ERROR_DATA;
  }
  return SZ_OK;
}

// A decoding thread: takes segments in order until none is left, reading the package
// file through a handle and a look-ahead buffer of its own.
static DWORD WINAPI DecodeThreadMain(void *parameter) {
  BlockDecode *decode = (BlockDecode *)parameter;
  CFileInStream file;
  CLookToRead2 look;
  CLzma2Dec decoder;
  FileInStream_CreateVTable(&file);
  File_Construct(&file.file);
  LookToRead2_CreateVTable(&look, False);
  look.realStream = &file.vt;
  look.buf = (Byte *)ISzAlloc_Alloc(decode->alloc, kLookAheadSize);
  look.bufSize = kLookAheadSize;
  LookToRead2_INIT(&look);
  Lzma2Dec_CONSTRUCT(&decoder);
  int setup = look.buf == nullptr ? SZ_ERROR_MEM : SZ_OK;
  if (setup == SZ_OK && InFile_OpenW(&file.file, decode->packagePath) != 0) setup = SZ_ERROR_READ;
  if (setup == SZ_OK)
    setup = decode->lzma2 ? Lzma2Dec_AllocateProbs(&decoder, decode->props[0], decode->alloc)
                          : LzmaDec_AllocateProbs(&decoder.decoder, decode->props, decode->propsSize, decode->alloc);
  for (;;) {
    LONG index = InterlockedIncrement(&decode->nextSegment) - 1;
    if (index >= (LONG)decode->segmentCount || decode->stop) break;
    DecodeSegment *segment = &decode->segments[index];
    int result = setup != SZ_OK ? setup : DecodeOneSegment(decode, segment, &look.vt, &decoder);
    if (result != SZ_OK) InterlockedExchange(&segment->result, result);
    SetEvent(decode->progress);
  }
  // The dictionary is the caller's buffer: only the decoder's state is ours to free.
  Lzma2Dec_FreeProbs(&decoder, decode->alloc);
  File_Close(&file.file);
  ISzAlloc_Free(decode->alloc, look.buf);
  return 0;
}

int BlockDecodeStart(BlockDecode *decode, const CSzArEx *database, UInt32 blockIndex,
                     const wchar_t *packagePath, Byte *buffer, size_t size, ISzAllocPtr alloc) {
  BlockDecodeInit(decode);
  const CSzAr *ar = &database->db;
  CSzFolder folder;
  CSzData coders;
  const Byte *codersData = ar->CodersData + ar->FoCodersOffsets[blockIndex];
  coders.Data = codersData;
  coders.Size = ar->FoCodersOffsets[blockIndex + 1] - ar->FoCodersOffsets[blockIndex];
  if (SzGetNextFolderItem(&folder, &coders) != SZ_OK || coders.Size != 0) return SZ_ERROR_UNSUPPORTED;
  const CSzCoderInfo *coder = &folder.Coders[0];
  if (folder.NumCoders != 1 || folder.NumPackStreams != 1 || folder.PackStreams[0] != 0 ||
      folder.NumBonds != 0 || coder->NumStreams != 1 || folder.UnpackStream != ar->FoToMainUnpackSizeIndex[blockIndex])
    return SZ_ERROR_UNSUPPORTED;
  decode->lzma2 = coder->MethodID == kMethodLzma2;
  if (!decode->lzma2 && coder->MethodID != kMethodLzma) return SZ_ERROR_UNSUPPORTED;
  if (coder->PropsSize != (decode->lzma2 ? 1u : 5u)) return SZ_ERROR_UNSUPPORTED;
  for (unsigned i = 0; i < coder->PropsSize; ++i) decode->props[i] = codersData[coder->PropsOffset + i];
  decode->propsSize = coder->PropsSize;
  decode->buffer = buffer;
  decode->size = (UInt32)size;
  decode->packagePath = packagePath;
  decode->alloc = alloc;
  decode->nextSegment = 0;
  decode->stop = 0;

  UInt32 packIndex = ar->FoStartPackStreamIndex[blockIndex];
  UInt64 packStart = database->dataPos + ar->PackPositions[packIndex];
  UInt64 packSize = ar->PackPositions[packIndex + 1] - ar->PackPositions[packIndex];
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  UInt32 processors = system.dwNumberOfProcessors;
  // Only a block several dictionaries long can hold parts that do not depend on each
  // other; for any other the header reads would buy nothing.
  UInt32 dictionary = 0xFFFFFFFF;
  if (!decode->lzma2)
    dictionary = (UInt32)decode->props[1] | (UInt32)decode->props[2] << 8 | (UInt32)decode->props[3] << 16 |
                 (UInt32)decode->props[4] << 24;
  else if (decode->props[0] < 40)
    dictionary = (UInt32)(2 | (decode->props[0] & 1)) << (decode->props[0] / 2 + 11);
  if (decode->lzma2 && processors > 1 && size / 2 >= dictionary) {
    FindSegments(decode, packStart, packSize);
  } else {
    decode->segmentCount = 1;
    decode->segments[0].packStart = packStart;
    decode->segments[0].unpackStart = 0;
  }
  for (UInt32 i = 0; i < decode->segmentCount; ++i) {
    DecodeSegment *segment = &decode->segments[i];
    bool last = i + 1 == decode->segmentCount;
    UInt64 packEnd = last ? packStart + packSize : segment[1].packStart;
    UInt32 unpackEnd = last ? decode->size : segment[1].unpackStart;
    segment->packSize = packEnd - segment->packStart;
    segment->unpackSize = unpackEnd - segment->unpackStart;
    segment->decoded = 0;
    segment->result = 0;
  }

  decode->progress = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (decode->progress == nullptr) return SZ_ERROR_MEM;
  UInt32 wanted = decode->segmentCount < processors ? decode->segmentCount : processors;
  if (wanted > kDecodeThreadsMax) wanted = kDecodeThreadsMax;
  if (wanted == 0) wanted = 1;
  for (UInt32 i = 0; i < wanted; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, DecodeThreadMain, decode, 0, nullptr);
    if (thread == nullptr) break;
    decode->threads[decode->threadCount++] = thread;
  }
  if (decode->threadCount == 0) {
    CloseHandle(decode->progress);
    decode->progress = nullptr;
    return SZ_ERROR_MEM;
  }
  decode->running = true;
  return SZ_OK;
}

int BlockDecodeWait(BlockDecode *decode, uint64_t end) {
  if (!decode->running) return SZ_ERROR_FAIL;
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
    if (ready) {
      MemoryBarrier(); // the bytes were written before their count was published
      return SZ_OK;
    }
    WaitForSingleObject(decode->progress, INFINITE);
  }
}

void BlockDecodeEnd(BlockDecode *decode) {
  if (decode->running) {
    InterlockedExchange(&decode->stop, 1);
    WaitForMultipleObjects(decode->threadCount, decode->threads, TRUE, INFINITE);
    for (UInt32 i = decode->threadCount; i-- > 0;) CloseHandle(decode->threads[i]);
    CloseHandle(decode->progress);
  }
  BlockDecodeInit(decode);
}

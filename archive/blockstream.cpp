// blockstream.cpp: decoding one block in order through a bounded window.
#include "blockstream.h"

#include "blockcoder.h"

extern "C" {
#include "7zCrc.h"
}

#include <string.h>

// What a filtered block decodes and converts at a time: the size of its buffer.
enum { kFilterStep = 1 << 18 };

void BlockStreamInit(BlockStream *stream) {
  stream->blockIndex = 0xFFFFFFFF;
  stream->lzma2 = false;
  Lzma2Dec_CONSTRUCT(&stream->decoder);
  stream->handedOut = 0;
  stream->packLeft = 0;
  stream->unpackSize = 0;
  stream->position = 0;
  stream->decoded = 0;
  stream->hasCrc = false;
  stream->expectedCrc = 0;
  stream->crc = CRC_INIT_VAL;
  stream->filter.method = 0;
  stream->filtered = nullptr;
  stream->filledBytes = 0;
  stream->settledBytes = 0;
  stream->givenBytes = 0;
}

void BlockStreamEnd(BlockStream *stream, ISzAllocPtr alloc) {
  ISzAlloc_Free(alloc, stream->filtered);
  Lzma2Dec_Free(&stream->decoder, alloc);
  BlockStreamInit(stream);
}

int BlockStreamBegin(BlockStream *stream, const CSzArEx *database, ILookInStreamPtr input,
                     UInt32 blockIndex, ISzAllocPtr alloc) {
  BlockStreamEnd(stream, alloc);
  const CSzAr *ar = &database->db;
  if (blockIndex >= ar->NumFolders) return kArchiveFailure;
  BlockCoder coder;
  int result = ReadBlockCoder(database, blockIndex, &coder);
  if (result != kArchiveOk) return result;
  stream->lzma2 = coder.lzma2;
  result = coder.lzma2 ? Lzma2Dec_AllocateProbs(&stream->decoder, coder.props[0], alloc)
                       : LzmaDec_AllocateProbs(&stream->decoder.decoder, coder.props, sizeof coder.props, alloc);
  if (result != kArchiveOk) return result;
  // The window: the dictionary's size, or the block's when that is smaller (nothing can
  // reach back further than the block's start, and the window then never wraps).
  CLzmaDec *lzma = &stream->decoder.decoder;
  UInt64 unpackSize = SzAr_GetFolderUnpackSize(ar, blockIndex);
  size_t window = lzma->prop.dicSize;
  if (unpackSize < window) window = unpackSize < 4096 ? 4096 : (size_t)unpackSize;
  lzma->dic = (Byte *)ISzAlloc_Alloc(alloc, window);
  if (lzma->dic == nullptr) {
    BlockStreamEnd(stream, alloc);
    return kArchiveNoMemory;
  }
  lzma->dicBufSize = window;
  stream->filter = coder.filter;
  if (stream->filter.method != 0) {
    stream->filtered = (Byte *)ISzAlloc_Alloc(alloc, kFilterStep);
    if (stream->filtered == nullptr) {
      BlockStreamEnd(stream, alloc);
      return kArchiveNoMemory;
    }
  }
  stream->packLeft = coder.packSize;
  result = LookInStream_SeekTo(input, coder.packStart);
  if (result != kArchiveOk) {
    BlockStreamEnd(stream, alloc);
    return result;
  }
  if (stream->lzma2)
    Lzma2Dec_Init(&stream->decoder);
  else
    LzmaDec_Init(&stream->decoder.decoder);
  stream->blockIndex = blockIndex;
  stream->unpackSize = unpackSize;
  stream->hasCrc = SzBitWithVals_Check(&ar->FolderCRCs, blockIndex);
  if (stream->hasCrc) stream->expectedCrc = ar->FolderCRCs.Vals[blockIndex];
  return kArchiveOk;
}

// Decodes until the window is full or the block is complete. Called when everything
// decoded has been handed out; starts again at the window's start when it is full.
static int DecodeMore(BlockStream *stream, ILookInStreamPtr input) {
  CLzmaDec *lzma = &stream->decoder.decoder;
  if (lzma->dicPos == lzma->dicBufSize) {
    lzma->dicPos = 0;
    stream->handedOut = 0;
  }
  UInt64 left = stream->unpackSize - stream->decoded;
  size_t room = lzma->dicBufSize - lzma->dicPos;
  bool last = left <= room;
  size_t limit = lzma->dicPos + (last ? (size_t)left : room);
  size_t before = lzma->dicPos;
  int result = DecodeToLimit(&stream->decoder, stream->lzma2, input, &stream->packLeft, limit, last);
  stream->decoded += lzma->dicPos - before;
  return result;
}

// A filtered block: decodes the next bytes into the window, a step at a time, copies them
// behind the bytes of the last step that the filter left unsettled and converts them,
// until some are settled. Called when every settled byte has been handed out.
static int DecodeFiltered(BlockStream *stream, ILookInStreamPtr input) {
  size_t rest = stream->filledBytes - stream->settledBytes;
  memmove(stream->filtered, stream->filtered + stream->settledBytes, rest);
  stream->filledBytes = rest;
  stream->settledBytes = 0;
  stream->givenBytes = 0;
  CLzmaDec *lzma = &stream->decoder.decoder;
  do {
    if (lzma->dicPos == lzma->dicBufSize) lzma->dicPos = 0;
    UInt64 left = stream->unpackSize - stream->decoded;
    size_t room = lzma->dicBufSize - lzma->dicPos;
    if (room > kFilterStep - stream->filledBytes) room = kFilterStep - stream->filledBytes;
    bool last = left <= room;
    size_t limit = lzma->dicPos + (last ? (size_t)left : room);
    size_t before = lzma->dicPos;
    int result = DecodeToLimit(&stream->decoder, stream->lzma2, input, &stream->packLeft, limit, last);
    if (result != kArchiveOk) return result;
    size_t count = lzma->dicPos - before;
    memcpy(stream->filtered + stream->filledBytes, lzma->dic + before, count);
    stream->filledBytes += count;
    stream->decoded += count;
    stream->settledBytes = BlockFilterRun(&stream->filter, stream->filtered, stream->filledBytes,
                                          stream->decoded == stream->unpackSize);
  } while (stream->settledBytes == 0 && stream->decoded < stream->unpackSize);
  return kArchiveOk;
}

int BlockStreamNext(BlockStream *stream, ILookInStreamPtr input, size_t wanted, const Byte **data,
                    size_t *got) {
  *data = nullptr;
  *got = 0;
  if (stream->blockIndex == 0xFFFFFFFF) return kArchiveFailure;
  if (stream->position == stream->unpackSize || wanted == 0) return kArchiveOk;
  size_t ready;
  if (stream->filter.method != 0) {
    if (stream->givenBytes == stream->settledBytes) {
      int result = DecodeFiltered(stream, input);
      if (result != kArchiveOk) return result;
    }
    ready = stream->settledBytes - stream->givenBytes;
    if (ready > wanted) ready = wanted;
    *data = stream->filtered + stream->givenBytes;
    stream->givenBytes += ready;
  } else {
    CLzmaDec *lzma = &stream->decoder.decoder;
    if (stream->handedOut == lzma->dicPos) {
      int result = DecodeMore(stream, input);
      if (result != kArchiveOk) return result;
    }
    ready = lzma->dicPos - stream->handedOut;
    if (ready > wanted) ready = wanted;
    *data = lzma->dic + stream->handedOut;
    stream->handedOut += ready;
  }
  *got = ready;
  stream->position += ready;
  if (stream->hasCrc) {
    stream->crc = CrcUpdate(stream->crc, *data, ready);
    if (stream->position == stream->unpackSize && CRC_GET_DIGEST(stream->crc) != stream->expectedCrc)
      return kArchiveCrcError;
  }
  return kArchiveOk;
}

// blockstream.cpp: decoding one block in order through a bounded window.
#include "blockstream.h"

#include "blockcoder.h"

extern "C" {
#include "7zCrc.h"
}

#include <string.h>

void BlockStreamInit(BlockStream *stream) {
  // Every field zero (no decoder state, no buffers) but these.
  memset(stream, 0, sizeof *stream);
  stream->blockIndex = 0xFFFFFFFF;
  stream->crc = CRC_INIT_VAL;
}

void BlockStreamEnd(BlockStream *stream, ISzAllocPtr alloc) {
  ISzAlloc_Free(alloc, stream->filtered.buffer);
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
  if (result == kArchiveOk && coder.filter.method == kMethodBcj2) result = kArchiveUnsupported;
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
    stream->filtered.buffer = (Byte *)ISzAlloc_Alloc(alloc, kFilterStep);
    if (stream->filtered.buffer == nullptr) {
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

// Decodes the next bytes into the window, at most wanted (at least one, short of the
// block's end), starting again at the window's start when it is full; they are at *data.
// Called when everything decoded has been handed out (a filtered block's bytes copied).
static int DecodeMore(void *owner, size_t wanted, const Byte **data, size_t *got) {
  BlockStream *stream = (BlockStream *)owner;
  CLzmaDec *lzma = &stream->decoder.decoder;
  if (lzma->dicPos == lzma->dicBufSize) {
    lzma->dicPos = 0;
    stream->handedOut = 0;
  }
  UInt64 left = stream->unpackSize - stream->decoded;
  size_t room = lzma->dicBufSize - lzma->dicPos;
  if (room > wanted) room = wanted;
  bool last = left <= room;
  size_t before = lzma->dicPos;
  int result = DecodeToLimit(&stream->decoder, stream->lzma2, stream->input, &stream->packLeft,
                             before + (last ? (size_t)left : room), last);
  *data = lzma->dic + before;
  *got = lzma->dicPos - before;
  stream->decoded += *got;
  return result;
}

int BlockStreamNext(BlockStream *stream, ILookInStreamPtr input, size_t wanted, const Byte **data,
                    size_t *got) {
  *data = nullptr;
  *got = 0;
  if (stream->blockIndex == 0xFFFFFFFF) return kArchiveFailure;
  if (stream->position == stream->unpackSize || wanted == 0) return kArchiveOk;
  size_t ready;
  stream->input = input;
  if (stream->filter.method != 0) {
    if (stream->filtered.given == stream->filtered.settled) {
      int result = FilterMore(&stream->filter, &stream->filtered, stream->position, stream->unpackSize, DecodeMore,
                              stream);
      if (result != kArchiveOk) return result;
    }
    ready = FilteredHandOut(&stream->filtered, wanted, data);
  } else {
    CLzmaDec *lzma = &stream->decoder.decoder;
    if (stream->handedOut == lzma->dicPos) {
      const Byte *decoded;
      size_t got;
      int result = DecodeMore(stream, (size_t)-1, &decoded, &got);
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

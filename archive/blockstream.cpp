// blockstream.cpp: decoding one block in order through a bounded window.
#include "blockstream.h"

#include "blockcoder.h"

extern "C" {
#include "7zCrc.h"
}

// Decodes one block front to back, with the decoder's dictionary doubling as the output window.
// After a successful BlockStreamBegin, BlockStreamNext lends out pieces of that window and calls
// DecodeMore only when handedOut has caught up with dicPos. position counts bytes handed out and
// decoded counts bytes produced, both from the block's start. Neither goes back, so reaching an
// earlier byte takes a new BlockStreamBegin.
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
}

void BlockStreamEnd(BlockStream *stream, ISzAllocPtr alloc) {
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
  result = coder.lzma2 ? Lzma2Dec_Allocate(&stream->decoder, coder.props[0], alloc)
                       : LzmaDec_Allocate(&stream->decoder.decoder, coder.props, sizeof coder.props, alloc);
  if (result != kArchiveOk) return result;
  stream->packLeft = coder.packSize;
  result = LookInStream_SeekTo(input, coder.packStart);
  if (result != kArchiveOk) {
    BlockStreamEnd(stream, alloc);
    return result;
  }
  // Either call puts dicPos at 0, equal to the handedOut left by the reset, so the first read
  // decodes.
  if (stream->lzma2)
    Lzma2Dec_Init(&stream->decoder);
  else
    LzmaDec_Init(&stream->decoder.decoder);
  // Set only after every step that can fail: until then 0xFFFFFFFF makes BlockStreamNext refuse
  // the stream.
  stream->blockIndex = blockIndex;
  stream->unpackSize = SzAr_GetFolderUnpackSize(ar, blockIndex);
  stream->hasCrc = SzBitWithVals_Check(&ar->FolderCRCs, blockIndex);
  if (stream->hasCrc) stream->expectedCrc = ar->FolderCRCs.Vals[blockIndex];
  return kArchiveOk;
}

// Decodes until the window is full or the block is complete. Called when everything
// decoded has been handed out; starts again at the window's start when it is full.
static int DecodeMore(BlockStream *stream, ILookInStreamPtr input) {
  CLzmaDec *lzma = &stream->decoder.decoder;
  // Both go back together. The old bytes stay in place as match history until new ones overwrite
  // them.
  if (lzma->dicPos == lzma->dicBufSize) {
    lzma->dicPos = 0;
    stream->handedOut = 0;
  }
  UInt64 left = stream->unpackSize - stream->decoded;
  size_t room = lzma->dicBufSize - lzma->dicPos;
  // With a 65536-byte window and a 100000-byte block, the first call stops at 65536 with last
  // false; the next wraps and stops at 34464 with last true.
  bool last = left <= room;
  size_t limit = lzma->dicPos + (last ? (size_t)left : room);
  size_t before = lzma->dicPos;
  int result = DecodeToLimit(&stream->decoder, stream->lzma2, input, &stream->packLeft, limit, last);
  stream->decoded += lzma->dicPos - before;
  return result;
}

int BlockStreamNext(BlockStream *stream, ILookInStreamPtr input, size_t wanted, const Byte **data,
                    size_t *got) {
  *data = nullptr;
  *got = 0;
  if (stream->blockIndex == 0xFFFFFFFF) return kArchiveFailure;
  if (stream->position == stream->unpackSize || wanted == 0) return kArchiveOk;
  CLzmaDec *lzma = &stream->decoder.decoder;
  if (stream->handedOut == lzma->dicPos) {
    int result = DecodeMore(stream, input);
    if (result != kArchiveOk) return result;
  }
  // A piece ends where the decoded bytes end, so it can be shorter than wanted and callers must
  // loop.
  size_t ready = lzma->dicPos - stream->handedOut;
  if (ready > wanted) ready = wanted;
  *data = lzma->dic + stream->handedOut;
  *got = ready;
  stream->handedOut += ready;
  stream->position += ready;
  // Runs over skipped pieces too, so a mismatch shows only with the block's final piece.
  if (stream->hasCrc) {
    stream->crc = CrcUpdate(stream->crc, *data, ready);
    if (stream->position == stream->unpackSize && CRC_GET_DIGEST(stream->crc) != stream->expectedCrc)
      return kArchiveCrcError;
  }
  return kArchiveOk;
}

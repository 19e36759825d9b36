// blockstream.cpp: decoding one block in order through a bounded window.
#include "blockstream.h"

extern "C" {
#include "7zCrc.h"
}

enum : UInt32 { kMethodLzma = 0x030101, kMethodLzma2 = 0x21 };
enum { kInputStep = 1 << 18 }; // what one look at the input asks for, as the reader does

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
  if (blockIndex >= ar->NumFolders) return SZ_ERROR_FAIL;
  CSzFolder folder;
  CSzData coders;
  const Byte *codersData = ar->CodersData + ar->FoCodersOffsets[blockIndex];
  coders.Data = codersData;
  coders.Size = ar->FoCodersOffsets[blockIndex + 1] - ar->FoCodersOffsets[blockIndex];
  int result = SzGetNextFolderItem(&folder, &coders);
  if (result != SZ_OK) return result;
  if (coders.Size != 0 || folder.UnpackStream != ar->FoToMainUnpackSizeIndex[blockIndex])
    return SZ_ERROR_FAIL;
  const CSzCoderInfo *coder = &folder.Coders[0];
  if (folder.NumCoders != 1 || folder.NumPackStreams != 1 || folder.PackStreams[0] != 0 ||
      folder.NumBonds != 0 || coder->NumStreams != 1 ||
      (coder->MethodID != kMethodLzma && coder->MethodID != kMethodLzma2))
    return SZ_ERROR_UNSUPPORTED;

  const Byte *props = codersData + coder->PropsOffset;
  stream->lzma2 = coder->MethodID == kMethodLzma2;
  if (stream->lzma2) {
    if (coder->PropsSize != 1) return SZ_ERROR_DATA;
    result = Lzma2Dec_Allocate(&stream->decoder, props[0], alloc);
  } else {
    result = LzmaDec_Allocate(&stream->decoder.decoder, props, coder->PropsSize, alloc);
  }
  if (result != SZ_OK) return result;

  UInt32 packIndex = ar->FoStartPackStreamIndex[blockIndex];
  UInt64 packStart = ar->PackPositions[packIndex];
  stream->packLeft = ar->PackPositions[packIndex + 1] - packStart;
  result = LookInStream_SeekTo(input, database->dataPos + packStart);
  if (result != SZ_OK) {
    BlockStreamEnd(stream, alloc);
    return result;
  }
  if (stream->lzma2)
    Lzma2Dec_Init(&stream->decoder);
  else
    LzmaDec_Init(&stream->decoder.decoder);
  stream->blockIndex = blockIndex;
  stream->unpackSize = SzAr_GetFolderUnpackSize(ar, blockIndex);
  stream->hasCrc = SzBitWithVals_Check(&ar->FolderCRCs, blockIndex);
  if (stream->hasCrc) stream->expectedCrc = ar->FolderCRCs.Vals[blockIndex];
  return SZ_OK;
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
  // Short of the block's end the decoder must not look for an end mark.
  ELzmaFinishMode finish = last ? LZMA_FINISH_END : LZMA_FINISH_ANY;
  for (;;) {
    const void *in = nullptr;
    size_t available = kInputStep;
    if (available > stream->packLeft) available = (size_t)stream->packLeft;
    int result = ILookInStream_Look(input, &in, &available);
    if (result != SZ_OK) return result;
    SizeT taken = available, before = lzma->dicPos;
    ELzmaStatus status;
    result = stream->lzma2
                 ? Lzma2Dec_DecodeToDic(&stream->decoder, limit, (const Byte *)in, &taken, finish, &status)
                 : LzmaDec_DecodeToDic(lzma, limit, (const Byte *)in, &taken, finish, &status);
    stream->packLeft -= taken;
    stream->decoded += lzma->dicPos - before;
    if (result != SZ_OK) return result;
    result = ILookInStream_Skip(input, taken);
    if (result != SZ_OK) return result;
    bool complete = lzma->dicPos == limit;
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
      // The data end where the block's sizes say, not before, and nothing follows them.
      return last && complete && stream->packLeft == 0 ? SZ_OK : SZ_ERROR_DATA;
    }
    if (last && complete && stream->packLeft == 0 && !stream->lzma2 &&
        status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
      return SZ_OK;
    if (complete && !last) return SZ_OK;
    if (taken == 0 && lzma->dicPos == before) return SZ_ERROR_DATA; // no progress: data cut short
  }
}

int BlockStreamNext(BlockStream *stream, ILookInStreamPtr input, size_t wanted, const Byte **data,
                    size_t *got) {
  *data = nullptr;
  *got = 0;
  if (stream->blockIndex == 0xFFFFFFFF) return SZ_ERROR_FAIL;
  if (stream->position == stream->unpackSize || wanted == 0) return SZ_OK;
  CLzmaDec *lzma = &stream->decoder.decoder;
  if (stream->handedOut == lzma->dicPos) {
    int result = DecodeMore(stream, input);
    if (result != SZ_OK) return result;
  }
  size_t ready = lzma->dicPos - stream->handedOut;
  if (ready > wanted) ready = wanted;
  *data = lzma->dic + stream->handedOut;
  *got = ready;
  stream->handedOut += ready;
  stream->position += ready;
  if (stream->hasCrc) {
    stream->crc = CrcUpdate(stream->crc, *data, ready);
    if (stream->position == stream->unpackSize && CRC_GET_DIGEST(stream->crc) != stream->expectedCrc)
      return SZ_ERROR_CRC;
  }
  return SZ_OK;
}

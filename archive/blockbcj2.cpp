// blockbcj2.cpp: a BCJ2 block's coders and its side streams.
#include "blockbcj2.h"

// The block's packed streams in the order the header lists them, as the reader binds them:
// the main stream, the range coder's, the call stream, the jump stream; and its coders:
// the jump stream's, the call stream's, the main stream's, BCJ2.
enum { kPackMain, kPackRc, kPackCall, kPackJump, kPackCount };
enum { kCoderJump, kCoderCall, kCoderMain };

// The block's coders.
static bool ReadFolder(const CSzArEx *database, UInt32 blockIndex, CSzFolder *folder, const Byte **codersData) {
  const CSzAr *ar = &database->db;
  CSzData coders;
  *codersData = coders.Data = ar->CodersData + ar->FoCodersOffsets[blockIndex];
  coders.Size = ar->FoCodersOffsets[blockIndex + 1] - ar->FoCodersOffsets[blockIndex];
  return SzGetNextFolderItem(folder, &coders) == SZ_OK && coders.Size == 0;
}

// Where packed stream pack of the block lies.
static UInt64 PackStart(const CSzArEx *database, UInt32 blockIndex, unsigned pack, UInt64 *size) {
  const UInt64 *at = database->db.PackPositions + database->db.FoStartPackStreamIndex[blockIndex] + pack;
  *size = at[1] - at[0];
  return database->dataPos + at[0];
}

UInt64 Bcj2MainSize(const CSzArEx *database, UInt32 blockIndex) {
  return database->db.CoderUnpackSizes[database->db.FoToCoderUnpackSizes[blockIndex] + kCoderMain];
}

// Decodes the LZMA stream of packed stream pack, coded by coder (props), into out (size
// bytes), where it must end.
static int DecodeSideStream(const CSzArEx *database, UInt32 blockIndex, ILookInStreamPtr input, unsigned pack,
                            const Byte *props, unsigned propsSize, Byte *out, size_t size, ISzAllocPtr alloc) {
  UInt64 packLeft;
  int result = LookInStream_SeekTo(input, PackStart(database, blockIndex, pack, &packLeft));
  CLzma2Dec decoder;
  Lzma2Dec_CONSTRUCT(&decoder);
  if (result == SZ_OK) result = LzmaDec_AllocateProbs(&decoder.decoder, props, propsSize, alloc);
  if (result != SZ_OK) return result;
  decoder.decoder.dic = out;
  decoder.decoder.dicBufSize = size;
  LzmaDec_Init(&decoder.decoder);
  result = DecodeToLimit(&decoder, false, input, &packLeft, size, true);
  LzmaDec_FreeProbs(&decoder.decoder, alloc);
  return result;
}

int Bcj2ReadSideStreams(BlockParts *parts, const CSzArEx *database, ILookInStreamPtr input) {
  UInt32 block = parts->blockIndex;
  CSzFolder folder;
  const Byte *codersData;
  ReadFolder(database, block, &folder, &codersData); // read before, without fault
  const UInt64 *sizes = database->db.CoderUnpackSizes + database->db.FoToCoderUnpackSizes[block];
  UInt64 rcSize;
  UInt64 rcStart = PackStart(database, block, kPackRc, &rcSize);
  // The output is the main stream with the call and jump streams' addresses put back.
  UInt64 callSize = sizes[kCoderCall], jumpSize = sizes[kCoderJump], sideSize = callSize + jumpSize + rcSize;
  if (((callSize | jumpSize) & 3) != 0 || sizes[kCoderMain] + callSize + jumpSize != parts->unpackSize ||
      sideSize < rcSize || sideSize != (size_t)sideSize)
    return kArchiveCorruptData;
  Byte *call = (Byte *)ISzAlloc_Alloc(parts->alloc, (size_t)sideSize + 1);
  parts->side = call;
  if (call == nullptr) return kArchiveNoMemory;
  Byte *jump = call + (size_t)callSize, *rc = jump + (size_t)jumpSize;
  // The call stream, then the jump stream, one after the other.
  static const Byte kSide[2][2] = {{kPackCall, kCoderCall}, {kPackJump, kCoderJump}};
  Byte *out = call;
  int result = SZ_OK;
  for (unsigned i = 0; result == SZ_OK && i < 2; ++i) {
    const CSzCoderInfo *info = &folder.Coders[kSide[i][1]];
    size_t size = (size_t)sizes[kSide[i][1]];
    result = DecodeSideStream(database, block, input, kSide[i][0], codersData + info->PropsOffset, info->PropsSize,
                              out, size, parts->alloc);
    out += size;
  }
  if (result == SZ_OK) result = LookInStream_SeekTo(input, rcStart);
  if (result == SZ_OK) result = LookInStream_Read(input, rc, (size_t)rcSize);
  CBcj2Dec *decoder = &parts->bcj2;
  Bcj2Dec_Init(decoder);
  decoder->bufs[BCJ2_STREAM_MAIN] = decoder->lims[BCJ2_STREAM_MAIN] = nullptr;
  decoder->bufs[BCJ2_STREAM_CALL] = call;
  decoder->lims[BCJ2_STREAM_CALL] = decoder->bufs[BCJ2_STREAM_JUMP] = jump;
  decoder->lims[BCJ2_STREAM_JUMP] = decoder->bufs[BCJ2_STREAM_RC] = rc;
  decoder->lims[BCJ2_STREAM_RC] = rc + (size_t)rcSize;
  return result;
}

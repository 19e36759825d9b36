// blockcoder.cpp: a block's coder, and one stretch of its decoding.
#include <windows.h>

#include "blockcoder.h"

enum : UInt32 { kMethodLzma = 0x030101, kMethodLzma2 = 0x21 };
enum { kInputStep = 1 << 18 }; // what one look at the input asks for, as the reader does
enum : UInt32 { kChunkHeadersMax = 1 << 16 }; // chunk headers read at most when looking for parts

UInt32 g_segmentMinimum = 1 << 20;

int ReadBlockCoder(const CSzArEx *database, UInt32 blockIndex, BlockCoder *coder) {
  const CSzAr *ar = &database->db;
  CSzFolder folder;
  CSzData coders;
  const Byte *codersData = ar->CodersData + ar->FoCodersOffsets[blockIndex];
  coders.Data = codersData;
  coders.Size = ar->FoCodersOffsets[blockIndex + 1] - ar->FoCodersOffsets[blockIndex];
  int result = SzGetNextFolderItem(&folder, &coders);
  if (result != kArchiveOk) return result;
  if (coders.Size != 0 || folder.UnpackStream != ar->FoToMainUnpackSizeIndex[blockIndex]) return kArchiveFailure;
  const CSzCoderInfo *info = &folder.Coders[0];
  coder->filter.method = 0;
  if (folder.NumCoders == 4) {
    // BCJ2 over an LZMA2 main stream (blockbcj2.h): the main stream's coder, with the
    // pass in the filter's place. Its packed stream is the first, as for one coder.
    static const Byte kBinding[10] = {2, 6, 1, 0, 5, 0, 4, 1, 3, 2}; // pack streams, then bonds' in and out
    bool bound = folder.NumPackStreams == 4 && folder.NumBonds == 3 && folder.Coders[3].MethodID == kMethodBcj2 &&
                 folder.Coders[3].NumStreams == 4;
    for (unsigned i = 0; bound && i < 3; ++i)
      bound = folder.Coders[i].NumStreams == 1 && folder.Bonds[i].InIndex == kBinding[4 + 2 * i] &&
              folder.Bonds[i].OutIndex == kBinding[5 + 2 * i] &&
              (i == 2 || (folder.Coders[i].MethodID == kMethodLzma && folder.Coders[i].PropsSize >= 5));
    for (unsigned i = 0; bound && i < 4; ++i) bound = folder.PackStreams[i] == kBinding[i];
    info = &folder.Coders[2];
    if (!bound || info->MethodID != kMethodLzma2) return kArchiveUnsupported;
    coder->filter.method = kMethodBcj2;
  } else if (folder.NumCoders < 1 || folder.NumCoders > 2 || folder.NumPackStreams != 1 || folder.PackStreams[0] != 0 ||
             folder.NumBonds != folder.NumCoders - 1 || info->NumStreams != 1 ||
             (info->MethodID != kMethodLzma && info->MethodID != kMethodLzma2)) {
    return kArchiveUnsupported;
  }
  if (folder.NumCoders == 2) {
    // As the reader decodes it: the whole block through the coder, then the filter over
    // it (the size the header gives the coder's output is not used).
    const CSzCoderInfo *second = &folder.Coders[1];
    if (second->NumStreams != 1 || folder.Bonds[0].InIndex != 1 || folder.Bonds[0].OutIndex != 0 ||
        BlockFilterSetUp(&coder->filter, (UInt32)second->MethodID, codersData + second->PropsOffset,
                         second->PropsSize) != kArchiveOk)
      return kArchiveUnsupported;
  }
  coder->lzma2 = info->MethodID == kMethodLzma2;
  if (coder->lzma2 && info->PropsSize != 1) return kArchiveCorruptData;
  if (!coder->lzma2 && info->PropsSize < 5) return kArchiveUnsupported;
  for (unsigned i = 0; i < (coder->lzma2 ? 1u : 5u); ++i) coder->props[i] = codersData[info->PropsOffset + i];
  UInt32 packIndex = ar->FoStartPackStreamIndex[blockIndex];
  coder->packStart = database->dataPos + ar->PackPositions[packIndex];
  coder->packSize = ar->PackPositions[packIndex + 1] - ar->PackPositions[packIndex];
  return kArchiveOk;
}

UInt32 BlockCoderDictionary(const BlockCoder *coder) {
  const Byte *props = coder->props;
  if (!coder->lzma2) return (UInt32)props[1] | (UInt32)props[2] << 8 | (UInt32)props[3] << 16 | (UInt32)props[4] << 24;
  return props[0] < 40 ? (UInt32)(2 | (props[0] & 1)) << (props[0] / 2 + 11) : 0xFFFFFFFF;
}

// Reads up to count bytes at offset through handle; returns how many it read.
static DWORD ReadAt(HANDLE handle, UInt64 offset, Byte *bytes, DWORD count) {
  OVERLAPPED at = {};
  at.Offset = (DWORD)offset;
  at.OffsetHigh = (DWORD)(offset >> 32);
  DWORD got = 0;
  return ReadFile(handle, bytes, count, &got, &at) ? got : 0;
}

UInt32 FindBlockParts(const BlockCoder *coder, const wchar_t *packagePath, UInt64 blockSize, BlockPart *parts,
                      UInt32 maxParts) {
  UInt32 count = 1;
  parts[0].packStart = coder->packStart;
  parts[0].unpackStart = 0;
  HANDLE file = coder->lzma2 && maxParts > 1
                    ? CreateFileW(packagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)
                    : INVALID_HANDLE_VALUE;
  UInt64 packed = 0, unpacked = 0;
  for (UInt32 chunk = 0; file != INVALID_HANDLE_VALUE && chunk < kChunkHeadersMax && packed < coder->packSize;
       ++chunk) {
    Byte header[6];
    DWORD got = ReadAt(file, coder->packStart + packed, header, sizeof header);
    if (got == 0) break;
    Byte control = header[0];
    UInt32 headerSize, dataSize, unpackSize;
    bool reset;
    if (control == 1 || control == 2) {
      if (got < 3) break;
      headerSize = 3;
      dataSize = unpackSize = ((UInt32)header[1] << 8 | header[2]) + 1;
      reset = control == 1;
    } else if (control >= 0x80) {
      if (got < 5) break;
      headerSize = control >= 0xC0 ? 6 : 5;
      unpackSize = ((UInt32)(control & 0x1F) << 16 | (UInt32)header[1] << 8 | header[2]) + 1;
      dataSize = ((UInt32)header[3] << 8 | header[4]) + 1;
      reset = control >= 0xE0;
    } else {
      break; // the end mark, or no chunk at all
    }
    if (reset && unpacked - parts[count - 1].unpackStart >= g_segmentMinimum && count < maxParts) {
      parts[count].packStart = coder->packStart + packed;
      parts[count].unpackStart = unpacked;
      ++count;
    }
    packed += headerSize + dataSize;
    unpacked += unpackSize;
    if (unpacked >= blockSize) break;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  for (UInt32 i = 0; i < count; ++i) {
    bool last = i + 1 == count;
    parts[i].packSize = (last ? coder->packStart + coder->packSize : parts[i + 1].packStart) - parts[i].packStart;
    parts[i].unpackSize = (last ? blockSize : parts[i + 1].unpackStart) - parts[i].unpackStart;
  }
  return count;
}

int DecodeToLimit(CLzma2Dec *decoder, bool lzma2, ILookInStreamPtr input, UInt64 *packLeft, size_t limit,
                  bool blockEnd) {
  CLzmaDec *lzma = &decoder->decoder;
  // Short of the block's end the decoder must not look for an end mark.
  ELzmaFinishMode finish = blockEnd ? LZMA_FINISH_END : LZMA_FINISH_ANY;
  for (;;) {
    const void *in = nullptr;
    size_t available = kInputStep;
    // Keeps the decoder from being fed bytes of whatever follows this block.
    if (available > *packLeft) available = (size_t)*packLeft;
    int result = ILookInStream_Look(input, &in, &available);
    if (result != kArchiveOk) return result;
    // The decoder overwrites taken with the count it consumed, which may be less than was offered.
    SizeT taken = available, before = lzma->dicPos;
    ELzmaStatus status;
    result = lzma2 ? Lzma2Dec_DecodeToDic(decoder, limit, (const Byte *)in, &taken, finish, &status)
                   : LzmaDec_DecodeToDic(lzma, limit, (const Byte *)in, &taken, finish, &status);
    *packLeft -= taken;
    if (result != kArchiveOk) return result;
    // Only consumed bytes are skipped; the others are offered again by the next look.
    result = ILookInStream_Skip(input, taken);
    if (result != kArchiveOk) return result;
    bool complete = lzma->dicPos == limit;
    bool finished = status == LZMA_STATUS_FINISHED_WITH_MARK ||
                    (!lzma2 && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK);
    // The data end where the block's sizes say, not before, and nothing follows them.
    if (blockEnd && complete && finished && *packLeft == 0) return kArchiveOk;
    // An end mark anywhere but at the block's exact end is an error, so this test precedes the
    // mid-block success below.
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) return kArchiveCorruptData;
    if (complete && !blockEnd) return kArchiveOk;
    if (taken == 0 && lzma->dicPos == before) return kArchiveCorruptData; // no progress: data cut short
  }
}

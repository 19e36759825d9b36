// blockcoder.h: what the stub's own block decoders share: reading a block's LZMA or LZMA2
// coder, its filter if it has one, and where its packed data lie, and decoding through
// the look-ahead stream into the decoder's dictionary up to a limit.
#pragma once

#include "archiveresult.h"
#include "blockfilter.h"

extern "C" {
#include "7z.h"
#include "Lzma2Dec.h"
}

enum { kLookAheadBufferSize = 0x40000 }; // 256 KiB, read in exact mode, the same for every reader

struct BlockCoder {
  bool lzma2; // LZMA2, else LZMA
  Byte props[5];
  UInt64 packStart; // file offset of the block's packed data
  UInt64 packSize;
  BlockFilter filter; // its state before the block's first byte; method 0 without one
};

// Reads block blockIndex's coder. Returns 0 for one LZMA or LZMA2 coder over one packed
// stream, alone or followed by a filter the way the reader takes one (the filter's input
// bound to the coder's output); 4 for any other coding; otherwise the reader's code for a header it would
// refuse too (11 for sizes that do not match, 1 for LZMA2 properties of a wrong size).
int ReadBlockCoder(const CSzArEx *database, UInt32 blockIndex, BlockCoder *coder);

// The dictionary size the coder's properties give (0xFFFFFFFF for LZMA2's largest).
UInt32 BlockCoderDictionary(const BlockCoder *coder);

// Decodes into decoder's dictionary until its position reaches limit, taking at most
// *packLeft more packed bytes from input. With blockEnd the limit is the block's end,
// where the data must end (LZMA2's end mark, or LZMA's end with or without one) and
// nothing be left. Returns 0 or the reader's code (1 for data that end too early).
int DecodeToLimit(CLzma2Dec *decoder, bool lzma2, ILookInStreamPtr input, UInt64 *packLeft, size_t limit,
                  bool blockEnd);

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

// The stack a decoding thread reserves: the decoders need little, and the default 2 MiB
// of each thread would cost a 32-bit process address space (Wine commits it, too).
enum : unsigned { kDecoderStackSize = 0x40000 };

struct BlockCoder {
  bool lzma2; // LZMA2, else LZMA
  Byte props[5];
  UInt64 packStart; // file offset of the block's packed data
  UInt64 packSize;
  BlockFilter filter; // its state before the block's first byte; method 0 without one
};

// Reads block blockIndex's coder. Returns 0 for one LZMA or LZMA2 coder over one packed
// stream, alone or followed by a filter the way the reader takes one (the filter's input
// bound to the coder's output), or for BCJ2 over an LZMA2 main stream and LZMA call and
// jump streams bound as the reader binds them (the main stream's coder, the filter
// kMethodBcj2, which only the parts decode: blockbcj2.h); 4 for any other coding; otherwise the reader's code for a header it would
// refuse too (11 for sizes that do not match, 1 for LZMA2 properties of a wrong size).
int ReadBlockCoder(const CSzArEx *database, UInt32 blockIndex, BlockCoder *coder);

// The dictionary size the coder's properties give (0xFFFFFFFF for LZMA2's largest).
UInt32 BlockCoderDictionary(const BlockCoder *coder);

// A stretch of an LZMA2 block that decodes on its own: it starts with a chunk that resets
// the dictionary, or at the block's start.
struct BlockPart {
  UInt64 packStart; // file offset of its first packed byte
  UInt64 packSize;
  UInt64 unpackStart; // where it lies in the block
  UInt64 unpackSize;
};

// The shortest part worth a thread of its own (1 MiB). A setting for the fuzz target,
// which lowers it to reach parts in small inputs.
extern UInt32 g_segmentMinimum;

// Splits the coder's block (blockSize bytes) into at most maxParts parts of at least
// g_segmentMinimum bytes at the chunks that reset the dictionary, reading only the chunk
// headers from the package file through a handle of its own. An LZMA block, and anything
// unexpected, ends the search there: the rest stays one part, and its decoding reports
// a fault. Returns the number of parts, 1 at least.
UInt32 FindBlockParts(const BlockCoder *coder, const wchar_t *packagePath, UInt64 blockSize, BlockPart *parts,
                      UInt32 maxParts);

// Decodes into decoder's dictionary until its position reaches limit, taking at most
// *packLeft more packed bytes from input. With blockEnd the limit is the block's end,
// where the data must end (LZMA2's end mark, or LZMA's end with or without one) and
// nothing be left. Returns 0 or the reader's code (1 for data that end too early).
int DecodeToLimit(CLzma2Dec *decoder, bool lzma2, ILookInStreamPtr input, UInt64 *packLeft, size_t limit,
                  bool blockEnd);

// blockstream.h: decodes one LZMA or LZMA2 block, filtered or not, piece by piece into a
// window of the dictionary's size, for blocks that are not held whole in memory.
#pragma once

#include <stdint.h>

#include "archiveresult.h"
#include "blockfilter.h"

extern "C" {
#include "7z.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"
}

// A block being decoded in order. The decoder's dictionary is the window: decoded bytes
// stay in it until they are handed out, and decoding wraps to the window's start once
// it is full and everything in it has been handed out. A filtered block's bytes are
// converted in a buffer of their own (the window must keep them as decoded, for the
// decoder reads them again) and handed out from there.
struct BlockStream {
  UInt32 blockIndex;      // 0xFFFFFFFF: no block
  bool lzma2;             // LZMA2, else LZMA
  CLzma2Dec decoder;      // an LZMA block uses only its inner LZMA decoder
  size_t handedOut;       // window position of the first byte not yet handed out
  UInt64 packLeft;        // packed bytes not yet taken from the look-ahead stream
  UInt64 unpackSize;      // the block's size
  UInt64 position;        // block bytes handed out so far
  UInt64 decoded;         // block bytes decoded so far
  bool hasCrc;            // the block stores a CRC-32
  UInt32 expectedCrc;
  UInt32 crc;             // running CRC-32 of the handed-out bytes (pre-inverted)
  BlockFilter filter;     // method 0: none, and no buffer
  FilteredBytes filtered;
  ILookInStreamPtr input; // the look-ahead stream of the call being served
};

// An empty stream (no block, nothing allocated).
void BlockStreamInit(BlockStream *stream);

// Starts decoding block blockIndex of the archive from its first byte: checks that it
// is one LZMA or LZMA2 coder over one packed stream, with or without a filter (else 4),
// allocates the decoder, its window (of the dictionary's size, or the block's when that
// is smaller) and a filter's buffer from alloc (2 when there is no memory) and seeks the
// look-ahead stream to the packed data. Ends a stream begun before.
int BlockStreamBegin(BlockStream *stream, const CSzArEx *database, ILookInStreamPtr input,
                     UInt32 blockIndex, ISzAllocPtr alloc);

// Hands out the block's next bytes in order: at most wanted of them, at *data, valid
// until the next call. Decodes more when none are left; the block's CRC-32 is checked
// when its last byte is handed out. Returns 0 or the reader's code; *got is 0 only at
// the end of the block.
int BlockStreamNext(BlockStream *stream, ILookInStreamPtr input, size_t wanted, const Byte **data,
                    size_t *got);

// Frees the decoder, its window and the filter's buffer; the stream is empty again. Allowed on an empty one.
void BlockStreamEnd(BlockStream *stream, ISzAllocPtr alloc);

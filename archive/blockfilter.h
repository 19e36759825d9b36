// blockfilter.h: the filter of a filtered LZMA or LZMA2 block (a branch converter or
// Delta), run over the block's decoded bytes range by range, in order. A converter keeps
// its position and state between ranges, and the last few bytes of a range that may
// hold the start of an instruction wait for the next range; Delta keeps its history.
// The result is byte for byte the reader's, which converts the whole block in one pass.
#pragma once

#include <stddef.h>

extern "C" {
#include "7zTypes.h"
#include "Delta.h"
}

// The method a filter takes for BCJ2's pass over a block's main stream (blockbcj2.h),
// which BlockFilterSetUp and BlockFilterRun do not take.
enum : UInt32 { kMethodBcj2 = 0x303011B };

struct BlockFilter {
  UInt32 method; // the 7z method id; 0: no filter
  UInt32 pc;     // the converter's position: its start position plus the bytes converted
  UInt32 x86State;
  unsigned deltaDistance;
  Byte deltaState[DELTA_STATE_SIZE];
};

// Sets filter up for method with its properties, by the reader's rules. Returns 0, or 4
// for a method the reader does not take as a filter or properties it refuses.
int BlockFilterSetUp(BlockFilter *filter, UInt32 method, const Byte *props, unsigned propsSize);

// Converts the next bytes of the block, data[0, size), which follow those of the calls
// before without a gap: data[0] is the first byte the last call did not settle. Returns
// how many of them are settled (converted, and never touched again); the rest, fewer
// than 16, hold the start of an instruction that may reach into bytes not yet given and
// must be given again, in front of those. With blockEnd (size reaches the block's end)
// every byte is settled, as the one-pass conversion leaves the last ones.
size_t BlockFilterRun(BlockFilter *filter, Byte *data, size_t size, bool blockEnd);

enum { kFilterStep = 1 << 18 }; // a filtered block's bytes converted at a time: its buffer's size

// A filtered block's bytes, copied out of where they were decoded (the decoder reads them
// again, so they are converted in a buffer of their own) and handed out from there.
struct FilteredBytes {
  Byte *buffer; // kFilterStep bytes: those decoded last, being converted
  size_t filled;  // bytes in it
  size_t settled; // of them, converted; from there on, an instruction's start
  size_t given;   // of them, handed out
};

// Where a filtered block's decoded bytes come from, in order: at most wanted of them, at
// *data, valid until the next call; *got is 0 only at the block's end. Returns 0 or the
// reader's code.
typedef int (*DecodedSource)(void *owner, size_t wanted, const Byte **data, size_t *got);

// Called when every settled byte is handed out (position: the block's bytes handed out,
// of blockSize): moves the unsettled rest to the buffer's front, then copies decoded bytes
// from source behind it and converts them, until some are settled. Returns 0 or the
// source's code (1 when it ends before blockSize).
int FilterMore(BlockFilter *filter, FilteredBytes *bytes, UInt64 position, UInt64 blockSize, DecodedSource source,
               void *owner);

// Hands out the next settled bytes: at most wanted, at *data; returns how many.
size_t FilteredHandOut(FilteredBytes *bytes, size_t wanted, const Byte **data);

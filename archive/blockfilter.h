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

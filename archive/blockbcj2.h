// blockbcj2.h: a BCJ2 block whose main stream is LZMA2, streamed as a block of parts is
// (blockparts.h): the main stream's parts are decoded side by side (on one thread when it
// has one part or the system one processor), the call and jump streams (LZMA) and the
// range coder's stream, a few per cent of the block, are decoded whole before its first
// byte, and BCJ2's pass runs over the main stream's bytes in order as they are handed
// out, in the place of a filter.
#pragma once

#include "blockparts.h"

// ReadBlockCoder gives such a block's main stream coder, its filter method kMethodBcj2.

// The size of the main stream of such a block.
UInt64 Bcj2MainSize(const CSzArEx *database, UInt32 blockIndex);

// For parts begun on such a block: reads its side streams through input and sets the
// pass up. Returns 0, 2 without memory, or the reader's code for damaged streams.
int Bcj2ReadSideStreams(BlockParts *parts, const CSzArEx *database, ILookInStreamPtr input);

// blockparts.h: a large LZMA2 block of independent parts, decoded side by side and handed
// out in order. Each thread decodes its parts (every threadCount-th) through a window of
// its own; the bytes it decoded wait in the window until they are handed out, and it goes
// on as they are. Peak memory is the windows', whatever the block's size. A filtered
// block's filter runs over the bytes in order as they are handed out.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "blockcoder.h"

extern "C" {
#include "Bcj2.h"
}

enum { kPartThreadsMax = 8, kPartsMax = 256 };

// What the threads' windows may take together at most (320 MiB; less when a quarter of
// the physical memory or of the address space the system reports free is less). A setting for the tests, which lower it to make the windows
// smaller than the parts.
extern UInt64 g_partWindowsMost;

// One thread's window and the part it decodes into it. The counts are of the part's bytes,
// modulo 2^32 (a window is smaller than 2 GiB, so their difference is exact).
struct BlockParts;

struct PartSlot {
  BlockParts *owner;
  Byte *window;
  volatile LONG part;     // the part the thread may decode now (set by the reader)
  volatile LONG produced; // bytes of it decoded, published by the thread
  volatile LONG taken;    // bytes of it handed out and done with, published by the reader
  volatile LONG result;   // 0, or the code the part's decoding failed with
  HANDLE room;            // auto-reset; set when the reader took bytes or moved the slot on
  HANDLE thread;
};

struct BlockParts {
  bool running;
  UInt32 blockIndex;
  BlockCoder coder;
  const wchar_t *packagePath;
  ISzAllocPtr alloc;
  UInt64 unpackSize; // the block's
  UInt64 position;   // block bytes handed out so far
  bool hasCrc;
  UInt32 expectedCrc, crc;
  BlockPart parts[kPartsMax];
  UInt32 partCount;
  size_t windowSize;
  PartSlot slots[kPartThreadsMax];
  UInt32 stride;      // the threads planned: slot i decodes parts i, i + stride, ...
  UInt32 threadCount; // of them, started
  volatile LONG stop;
  HANDLE progress; // auto-reset; set whenever a thread published bytes or failed
  // The reader's place: the part being handed out, how much of it, and the bytes handed
  // out by the last call (done with at the next).
  UInt32 current;
  UInt64 partTaken;
  size_t lastGiven;
  // A filtered block: the filter, and its buffer of bytes copied out of the windows (or
  // of BCJ2's pass's output, blockbcj2.h).
  BlockFilter filter;
  FilteredBytes filtered;
  // A BCJ2 block: its call, jump and range coder streams, one after another, and the pass.
  Byte *side;
  CBcj2Dec bcj2;
};

// Nothing running, nothing held.
void BlockPartsInit(BlockParts *parts);

// How many threads, and how large a window each, the parts of a block take: from the
// processors, the memory the system reports free, and the window a part needs (its
// dictionary, or the part when that is smaller). 0 threads when the block should not be
// decoded this way (fewer than two parts; a BCJ2 main stream, which has no other way, is
// decoded so from one part and on one thread).
void BlockPartsPlan(const BlockCoder *coder, const BlockPart *parts, UInt32 partCount, UInt32 *threads,
                    size_t *windowSize);

// Starts decoding block blockIndex, whose coder and parts were found before (partCount of
// them, at least 2, or 1 for BCJ2; found may be the record's own list, which BlockPartsEnd leaves), on threads that read the package file through handles of their own.
// Returns 0, or 2 when the windows or the threads could not be had.
int BlockPartsBegin(BlockParts *parts, const CSzArEx *database, UInt32 blockIndex, const BlockCoder *coder,
                    const BlockPart *found, UInt32 partCount, const wchar_t *packagePath, ISzAllocPtr alloc);

// Hands out the block's next bytes in order: at most wanted of them, at *data, valid
// until the next call; waits for them while the part's thread decodes. The block's CRC-32
// is checked with its last byte. Returns 0 or the reader's code (a part's decoding
// failure, once its bytes before it are out); *got is 0 only at the block's end.
int BlockPartsNext(BlockParts *parts, size_t wanted, const Byte **data, size_t *got);

// Stops the threads, waits for them and frees the windows; the list of parts stays.
// Allowed when not running.
void BlockPartsEnd(BlockParts *parts);

// blockdecode.h: decodes a block held whole in memory on threads of its own. The caller
// writes the entries already decoded while the rest of the block is still being decoded,
// and the independent parts of a large LZMA2 block (7zz starts one wherever its encoder
// threads split the data) are decoded side by side.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "blockcoder.h"

enum { kDecodeThreadsMax = 8, kDecodeSegmentsMax = 64 };

// A stretch of the block that can be decoded on its own: it begins with a chunk that
// resets the LZMA2 dictionary (or it is the whole block).
struct DecodeSegment {
  UInt64 packStart; // file offset of its first packed byte
  UInt64 packSize;
  UInt32 unpackStart; // where it lies in the block
  UInt32 unpackSize;
  volatile LONG decoded; // bytes of it decoded so far, published by its thread
  volatile LONG result;  // 0, or the code its decoding failed with
};

struct BlockDecode {
  bool running;
  const CSzArEx *database;
  UInt32 firstFile, fileCount; // the archive's entries from firstFile on that lie in the block
  // The CRC-32 of each of those entries, worked out by the thread that decoded it while
  // its bytes were fresh; only for an entry that lies within one segment (crcReady).
  UInt32 *entryCrcs;
  Byte *crcReady;
  BlockCoder coder;
  Byte *buffer; // the caller's, of the block's whole size
  UInt32 size;
  const wchar_t *packagePath;
  ISzAllocPtr alloc;
  DecodeSegment segments[kDecodeSegmentsMax];
  UInt32 segmentCount;
  volatile LONG nextSegment; // the next segment a thread takes
  volatile LONG stop;
  HANDLE progress; // auto-reset; set whenever a thread has published progress or failed
  HANDLE threads[kDecodeThreadsMax];
  UInt32 threadCount;
};

// Not running, nothing held.
void BlockDecodeInit(BlockDecode *decode);

// Whether the threads decode block blockIndex: one LZMA or LZMA2 coder over one packed
// stream.
bool BlockDecodeTakes(const CSzArEx *database, UInt32 blockIndex);

// Starts decoding block blockIndex into buffer (size bytes, the block's size) on threads
// that read the package file through handles of their own. Returns 0; 4 when the block
// is not one LZMA or LZMA2 coder over one packed stream (the caller decodes it another
// way); or 2 when no thread could be started.
int BlockDecodeStart(BlockDecode *decode, const CSzArEx *database, UInt32 blockIndex,
                     const wchar_t *packagePath, Byte *buffer, size_t size, ISzAllocPtr alloc);

// Waits until the block's first end bytes are decoded. Returns 0, or the code of a
// failure in those bytes.
int BlockDecodeWait(BlockDecode *decode, uint64_t end);

// The CRC-32 of entry index of the block when a decoding thread worked it out (only valid
// once BlockDecodeWait has returned 0 for the entry's end): true with *crc set, or false.
bool BlockDecodeEntryCrc(const BlockDecode *decode, UInt32 index, UInt32 *crc);

// Stops the threads, waits for them and releases what they hold; the buffer stays the
// caller's. Allowed when not running.
void BlockDecodeEnd(BlockDecode *decode);

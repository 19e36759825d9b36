// blockdecode.h: decodes a block held whole in memory on threads of its own. The caller
// writes the entries already decoded while the rest of the block is still being decoded,
// and the independent parts of a large LZMA2 block (7zz starts one wherever its encoder
// threads split the data) are decoded side by side. A filtered block's filter follows
// the decoding in order, over the bytes no decoder reads again.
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
  volatile LONG settled; // of them, those its decoder reads no more (a filtered block's)
  volatile LONG result;  // 0, or the code its decoding failed with
};

// A place among the block's entries, for their CRCs: the entry the next byte belongs to
// (an offset from the block's first), its running CRC-32, and whether it began inside
// the bytes counted, so that its CRC is worked out here.
struct EntryCursor {
  UInt32 file;
  UInt32 crc;
  bool counted;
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
  // A filtered block's filter (coder.filter's method not 0): it converts the bytes in
  // order as they settle, on whichever decoding thread published last (one at a time,
  // filterBusy), and works the entries' CRCs out over the converted bytes.
  BlockFilter filter;
  UInt32 filterPosition;       // the first byte not settled by the filter
  EntryCursor filterCursor;
  volatile LONG filteredEnd;   // filterPosition, published
  volatile LONG filterBusy, filterPending;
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
// stream, with or without a filter.
bool BlockDecodeTakes(const CSzArEx *database, UInt32 blockIndex);

// How many segments block blockIndex splits into (reading its chunk headers from the
// package file, as BlockDecodeStart does again), or 0 when the threads do not decode it.
UInt32 BlockDecodeParts(const CSzArEx *database, UInt32 blockIndex, const wchar_t *packagePath);

// Starts decoding block blockIndex into buffer (size bytes, the block's size) on threads
// that read the package file through handles of their own. Returns 0; 4 when the block
// is not one LZMA or LZMA2 coder over one packed stream, with or without a filter (the
// caller decodes it another way); or 2 when no thread could be started.
int BlockDecodeStart(BlockDecode *decode, const CSzArEx *database, UInt32 blockIndex,
                     const wchar_t *packagePath, Byte *buffer, size_t size, ISzAllocPtr alloc);

// Waits until the block's first end bytes are decoded (and converted by its filter). Returns 0, or the code of a
// failure in those bytes.
int BlockDecodeWait(BlockDecode *decode, uint64_t end);

// The CRC-32 of entry index of the block when a decoding thread worked it out (only valid
// once BlockDecodeWait has returned 0 for the entry's end): true with *crc set, or false.
bool BlockDecodeEntryCrc(const BlockDecode *decode, UInt32 index, UInt32 *crc);

// Stops the threads, waits for them and releases what they hold; the buffer stays the
// caller's. Allowed when not running.
void BlockDecodeEnd(BlockDecode *decode);

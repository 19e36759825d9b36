// blockparts.cpp: the parts of a block decoded by threads, each through its own window,
// and handed out in order.
#include "blockparts.h"

#include "blockbcj2.h"

#include <string.h>

#include "exceptionguard.h"
#include "packagefile.h"

extern "C" {
#include "7zCrc.h"
#include "LzmaDec.h"
}

enum : UInt32 {
  kPublishStep = 1 << 20 // bytes a thread decodes between two publications
};

// What the windows may take together at most, besides a quarter of the physical memory
// and of the address space the system reports free (a 32-bit process has 2 GiB of it).
UInt64 g_partWindowsMost = (UInt64)320 << 20;

void BlockPartsInit(BlockParts *parts) {
  parts->running = false;
  parts->blockIndex = 0xFFFFFFFF;
  parts->partCount = 0;
  parts->threadCount = 0;
  parts->progress = nullptr;
  parts->filtered.buffer = nullptr;
  parts->side = nullptr;
  parts->filter.method = 0;
  parts->unpackSize = 0;
  parts->position = 0;
}

void BlockPartsPlan(const BlockCoder *coder, const BlockPart *parts, UInt32 partCount, UInt32 *threads,
                    size_t *windowSize) {
  *threads = 0;
  *windowSize = 0;
  UInt32 fewest = coder->filter.method == kMethodBcj2 ? 1 : 2;
  if (!coder->lzma2 || partCount < fewest) return;
  // Sizes past 4 GiB count as 4 GiB: no window comes near them.
  UInt32 longest = 0;
  for (UInt32 i = 0; i < partCount; ++i) {
    UInt32 size = parts[i].unpackSize > 0xFFFFFFFF ? 0xFFFFFFFF : (UInt32)parts[i].unpackSize;
    if (size > longest) longest = size;
  }
  // A part's decoder reaches back its dictionary at most, and never before the part.
  UInt32 dictionary = BlockCoderDictionary(coder);
  UInt32 needed = dictionary < longest ? dictionary : longest;
  MEMORYSTATUSEX memory;
  memory.dwLength = sizeof memory;
  UInt64 budget = g_partWindowsMost;
  if (GlobalMemoryStatusEx(&memory)) {
    if ((memory.ullAvailPhys >> 2) < budget) budget = memory.ullAvailPhys >> 2;
    if ((memory.ullAvailVirtual >> 2) < budget) budget = memory.ullAvailVirtual >> 2;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  UInt32 most = system.dwNumberOfProcessors;
  if (most > kPartThreadsMax) most = kPartThreadsMax;
  if (most > partCount) most = partCount;
  // A thread decodes at most its window ahead of the reader and the rest of its part
  // while the reader waits: count threads, each with the budget's share as its window
  // (up to the part), keep count threads busy while count * (part - window) <= part.
  // The most threads that do, or two.
  UInt32 share = budget > 0xFFFFFFFF ? 0xFFFFFFFF : (UInt32)budget;
  for (UInt32 count = fewest; count <= most && (UInt64)count * needed <= share; ++count) {
    UInt32 window = share / count;
    if (window > longest) window = longest;
    // One thread gains nothing from decoding further ahead than its dictionary.
    if (window < needed || count == 1) window = needed;
    if (count > 2 && longest - window > longest / count) break;
    *threads = count;
    *windowSize = window;
  }
  // BCJ2's main stream has no other way out than its parts: where the budget (a quarter
  // of the memory free) holds no window, one thread takes the window its dictionary needs,
  // as a block streamed without parts does, and only a failed allocation stops it.
  if (*threads == 0 && fewest == 1) {
    *threads = 1;
    *windowSize = needed;
  }
}

// Whether the threads are to stop (BlockPartsEnd then sets every event they wait on).
static bool Stopped(BlockParts *parts) { return parts->stop != 0; }

// Decodes part index into slot's window, going on as the reader takes the bytes.
static int DecodePart(BlockParts *parts, PartSlot *slot, UInt32 index, ILookInStreamPtr input, CLzma2Dec *decoder) {
  const BlockPart *part = &parts->parts[index];
  CLzmaDec *lzma = &decoder->decoder;
  int result = LookInStream_SeekTo(input, part->packStart);
  if (result != kArchiveOk) return result;
  lzma->dic = slot->window;
  lzma->dicBufSize = parts->windowSize;
  Lzma2Dec_Init(decoder);
  bool lastPart = index + 1 == parts->partCount;
  UInt64 packLeft = part->packSize, decoded = 0;
  while (decoded < part->unpackSize) {
    // Room: the window's bytes the reader is done with.
    UInt32 waiting = (UInt32)slot->produced - (UInt32)slot->taken;
    size_t room = parts->windowSize - waiting;
    if (room == 0) {
      if (Stopped(parts)) return kArchiveOk;
      WaitForSingleObject(slot->room, INFINITE);
      continue;
    }
    if (Stopped(parts)) return kArchiveOk;
    if (lzma->dicPos == lzma->dicBufSize) lzma->dicPos = 0;
    size_t step = lzma->dicBufSize - lzma->dicPos;
    if (step > room) step = room;
    if (step > kPublishStep) step = kPublishStep;
    if (step > part->unpackSize - decoded) step = (size_t)(part->unpackSize - decoded);
    size_t before = lzma->dicPos;
    bool partEnd = decoded + step == part->unpackSize;
    // Only the block's end may carry the end mark; a part that a later one follows stops
    // at its last byte, at a chunk boundary, with all its packed bytes taken.
    result = DecodeToLimit(decoder, true, input, &packLeft, before + step, lastPart && partEnd);
    if (result != kArchiveOk) return result;
    // The part's last bytes are published only once it ended where it should.
    if (partEnd && packLeft != 0) return kArchiveCorruptData;
    decoded += lzma->dicPos - before;
    // The bytes first: publishing the count makes them visible with it.
    InterlockedExchange(&slot->produced, (LONG)((UInt32)slot->produced + (UInt32)(lzma->dicPos - before)));
    SetEvent(parts->progress);
  }
  return kArchiveOk;
}

struct PartWork {
  BlockParts *parts;
  PartSlot *slot;
  UInt32 index;
  ILookInStreamPtr input;
  CLzma2Dec *decoder;
};

static int DecodeGuardedPart(void *context) {
  PartWork *work = (PartWork *)context;
  return DecodePart(work->parts, work->slot, work->index, work->input, work->decoder);
}

// A decoding thread: the parts of its slot in turn, each once the reader has moved the
// slot on to it, through a handle and a look-ahead buffer of its own.
static DWORD WINAPI PartThreadMain(void *parameter) {
  PartSlot *slot = (PartSlot *)parameter;
  BlockParts *parts = slot->owner;
  PackageFile file;
  CLookToRead2 look;
  CLzma2Dec decoder;
  int setup = PackageReaderOpen(&file, &look, parts->packagePath, kLookAheadBufferSize, parts->alloc);
  Lzma2Dec_CONSTRUCT(&decoder);
  if (setup == kArchiveOk) setup = Lzma2Dec_AllocateProbs(&decoder, parts->coder.props[0], parts->alloc);
  for (UInt32 index = (UInt32)slot->part; index < parts->partCount && !Stopped(parts);
       index += parts->stride) {
    while ((UInt32)slot->part != index && !Stopped(parts)) WaitForSingleObject(slot->room, INFINITE);
    if (Stopped(parts)) break;
    // A fault while decoding (damaged data the decoder does not survive) fails the part
    // like any other error, instead of ending the process.
    int result = setup;
    if (result == kArchiveOk) {
      PartWork work = {parts, slot, index, &look.vt, &decoder};
      DWORD code = 0;
      if (!RunGuardedWith(DecodeGuardedPart, &work, &result, &code)) result = kArchiveFailure;
    }
    if (result != kArchiveOk) {
      InterlockedExchange(&slot->result, result);
      SetEvent(parts->progress);
      break;
    }
  }
  // The window is the record's: only the decoder's state is the thread's to free.
  Lzma2Dec_FreeProbs(&decoder, parts->alloc);
  PackageReaderClose(&file, &look, parts->alloc);
  return 0;
}

int BlockPartsBegin(BlockParts *parts, const CSzArEx *database, UInt32 blockIndex, const BlockCoder *coder,
                    const BlockPart *found, UInt32 partCount, const wchar_t *packagePath, ISzAllocPtr alloc) {
  BlockPartsInit(parts);
  UInt32 threads = 0;
  size_t window = 0;
  BlockPartsPlan(coder, found, partCount, &threads, &window);
  if (threads == 0) return kArchiveNoMemory;
  parts->blockIndex = blockIndex;
  parts->coder = *coder;
  parts->packagePath = packagePath;
  parts->alloc = alloc;
  parts->unpackSize = SzAr_GetFolderUnpackSize(&database->db, blockIndex);
  parts->hasCrc = SzBitWithVals_Check(&database->db.FolderCRCs, blockIndex);
  parts->expectedCrc = parts->hasCrc ? database->db.FolderCRCs.Vals[blockIndex] : 0;
  parts->crc = CRC_INIT_VAL;
  parts->partCount = partCount;
  if (found != parts->parts)
    for (UInt32 i = 0; i < partCount; ++i) parts->parts[i] = found[i];
  parts->windowSize = window;
  parts->stride = threads;
  parts->stop = 0;
  parts->current = 0;
  parts->partTaken = 0;
  parts->lastGiven = 0;
  parts->filter = coder->filter;
  parts->filtered.filled = parts->filtered.settled = parts->filtered.given = 0;
  parts->running = true; // from here on BlockPartsEnd releases what was had
  int result = kArchiveOk;
  if (parts->filter.method != 0) {
    parts->filtered.buffer = (Byte *)ISzAlloc_Alloc(alloc, kFilterStep);
    if (parts->filtered.buffer == nullptr) result = kArchiveNoMemory;
  }
  parts->progress = result == kArchiveOk ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
  if (parts->progress == nullptr) result = kArchiveNoMemory;
  for (UInt32 i = 0; result == kArchiveOk && i < threads; ++i) {
    PartSlot *slot = &parts->slots[i];
    slot->owner = parts;
    slot->part = (LONG)i;
    slot->produced = 0;
    slot->taken = 0;
    slot->result = 0;
    slot->thread = nullptr;
    slot->window = (Byte *)ISzAlloc_Alloc(alloc, window);
    slot->room = slot->window != nullptr ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (slot->room != nullptr) slot->thread = CreateThread(nullptr, kDecoderStackSize, PartThreadMain, slot, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (slot->thread == nullptr) {
      if (slot->room != nullptr) CloseHandle(slot->room);
      ISzAlloc_Free(alloc, slot->window);
      result = kArchiveNoMemory;
      break;
    }
    parts->threadCount = i + 1;
  }
  // Fewer windows or threads than planned: the parts of the missing ones would never be
  // decoded, so the block is given up (the caller streams it).
  if (result != kArchiveOk) BlockPartsEnd(parts);
  return result;
}

// The current part's slot.
static PartSlot *CurrentSlot(BlockParts *parts) { return &parts->slots[parts->current % parts->stride]; }

// Tells the current part's thread that the bytes handed out last are done with; at the
// part's end, moves its slot on to the slot's next part and the reader to the next part.
static void ReleaseGiven(BlockParts *parts) {
  PartSlot *slot = CurrentSlot(parts);
  if (parts->lastGiven != 0) {
    InterlockedExchange(&slot->taken, (LONG)((UInt32)slot->taken + (UInt32)parts->lastGiven));
    parts->partTaken += parts->lastGiven;
    parts->lastGiven = 0;
    SetEvent(slot->room);
  }
  if (parts->current < parts->partCount && parts->partTaken == parts->parts[parts->current].unpackSize) {
    // The thread waits for the move: the counts are the reader's to reset until then.
    slot->produced = 0;
    slot->taken = 0;
    InterlockedExchange(&slot->part, (LONG)(parts->current + parts->stride));
    SetEvent(slot->room);
    ++parts->current;
    parts->partTaken = 0;
  }
}

// The next bytes of the current part as decoded: at most wanted, in the window.
static int NextDecoded(void *owner, size_t wanted, const Byte **data, size_t *got) {
  BlockParts *parts = (BlockParts *)owner;
  ReleaseGiven(parts);
  if (parts->current >= parts->partCount) return kArchiveOk;
  PartSlot *slot = CurrentSlot(parts);
  for (;;) {
    UInt32 ready = (UInt32)slot->produced - (UInt32)slot->taken;
    if (ready != 0) break;
    if (slot->result != 0) return (int)slot->result;
    WaitForSingleObject(parts->progress, INFINITE);
  }
  MemoryBarrier(); // the bytes were written before their count was published
  UInt32 ready = (UInt32)slot->produced - (UInt32)slot->taken;
  size_t at = (size_t)(parts->partTaken % parts->windowSize);
  size_t count = parts->windowSize - at;
  if (count > ready) count = ready;
  if (count > wanted) count = wanted;
  *data = slot->window + at;
  *got = count;
  parts->lastGiven = count;
  return kArchiveOk;
}

// A BCJ2 block: runs the pass into the buffer until it is full or the block complete,
// taking the main stream's bytes in order. Called when every byte in it is handed out.
static int PassMore(BlockParts *parts) {
  CBcj2Dec *decoder = &parts->bcj2;
  UInt64 left = parts->unpackSize - parts->position;
  Byte *buffer = parts->filtered.buffer;
  decoder->dest = buffer;
  decoder->destLim = buffer + (left < kFilterStep ? (size_t)left : kFilterStep);
  const Byte *data;
  size_t got;
  for (;;) {
    if (Bcj2Dec_Decode(decoder) != SZ_OK) return kArchiveCorruptData;
    if (decoder->dest == decoder->destLim) break;
    // Short of its output only for want of main bytes: a side stream that ran out is damaged.
    if (decoder->state != BCJ2_STREAM_MAIN) return kArchiveCorruptData;
    int result = NextDecoded(parts, (size_t)-1, &data, &got);
    if (result != kArchiveOk) return result;
    if (got == 0) return kArchiveCorruptData;
    decoder->bufs[BCJ2_STREAM_MAIN] = data;
    decoder->lims[BCJ2_STREAM_MAIN] = data + got;
  }
  size_t count = (size_t)(decoder->dest - buffer);
  parts->filtered.filled = parts->filtered.settled = count;
  parts->filtered.given = 0;
  if (count < left) return kArchiveOk;
  // The block's end: every stream taken to its last byte, the range coder finished.
  for (unsigned i = 0; i < BCJ2_NUM_STREAMS; ++i)
    if (decoder->bufs[i] != decoder->lims[i]) return kArchiveCorruptData;
  got = 0;
  int result = NextDecoded(parts, 1, &data, &got);
  return result != kArchiveOk ? result : got != 0 || !Bcj2Dec_IsMaybeFinished(decoder) ? kArchiveCorruptData : 0;
}

int BlockPartsNext(BlockParts *parts, size_t wanted, const Byte **data, size_t *got) {
  *data = nullptr;
  *got = 0;
  if (!parts->running) return kArchiveFailure;
  if (parts->position == parts->unpackSize || wanted == 0) return kArchiveOk;
  if (parts->filter.method != 0) {
    if (parts->filtered.given == parts->filtered.settled) {
      int result = parts->filter.method == kMethodBcj2
                       ? PassMore(parts)
                       : FilterMore(&parts->filter, &parts->filtered, parts->position, parts->unpackSize, NextDecoded,
                                    parts);
      if (result != kArchiveOk) return result;
    }
    *got = FilteredHandOut(&parts->filtered, wanted, data);
  } else {
    int result = NextDecoded(parts, wanted, data, got);
    if (result != kArchiveOk) return result;
    if (*got == 0) return kArchiveFailure; // the parts end before the block's size
  }
  parts->position += *got;
  if (parts->hasCrc) {
    parts->crc = CrcUpdate(parts->crc, *data, *got);
    if (parts->position == parts->unpackSize && CRC_GET_DIGEST(parts->crc) != parts->expectedCrc)
      return kArchiveCrcError;
  }
  return kArchiveOk;
}

void BlockPartsEnd(BlockParts *parts) {
  if (parts->running) {
    InterlockedExchange(&parts->stop, 1);
    for (UInt32 i = 0; i < parts->threadCount; ++i) SetEvent(parts->slots[i].room);
    for (UInt32 i = parts->threadCount; i-- > 0;) {
      PartSlot *slot = &parts->slots[i];
      WaitForSingleObject(slot->thread, INFINITE);
      CloseHandle(slot->thread);
      CloseHandle(slot->room);
      ISzAlloc_Free(parts->alloc, slot->window);
    }
    if (parts->progress != nullptr) CloseHandle(parts->progress);
    ISzAlloc_Free(parts->alloc, parts->filtered.buffer);
    ISzAlloc_Free(parts->alloc, parts->side);
  }
  BlockPartsInit(parts);
}

// test_blockstream.cpp: streamed blocks (decoded in order through the dictionary-sized
// window) give the same entries as blocks held whole, report damage, and the worker
// writes, skips and stops on them as it does on held blocks. The fixtures' 64 KiB
// dictionary makes the window wrap many times over their 430 KB block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "blockbcj2.h"
#include "blockstrategy.h"
#include "crc32.h"
#include "extractpayload.h"
#include "overwrite.h"
#include "pathhelpers.h"
#include "testutil.h"

namespace {

const wchar_t *const kStreamable[] = {L"stream-lzma2.7z", L"stream-lzma.7z", L"stream-lzma-eos.7z",
                                      L"stream-lzma2-parts.7z"};

// Lowers the whole-block limit for one scope, so that every block is streamed.
struct StreamEveryBlock {
  uint64_t saved = g_wholeBlockLimit;
  explicit StreamEveryBlock(uint64_t limit = 0) { g_wholeBlockLimit = limit; }
  ~StreamEveryBlock() { g_wholeBlockLimit = saved; }
};

// For one scope, decodes every block of parts side by side in windows of the threads'
// own instead of holding it, the windows together at most windows bytes.
struct DecodeInParts {
  uint64_t savedLimit = g_partsHeldLimit;
  UInt64 savedWindows = g_partWindowsMost;
  explicit DecodeInParts(UInt64 windows = g_partWindowsMost) {
    g_partsHeldLimit = 0;
    g_partWindowsMost = windows;
  }
  ~DecodeInParts() {
    g_partsHeldLimit = savedLimit;
    g_partWindowsMost = savedWindows;
  }
};

bool SeveralProcessors() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwNumberOfProcessors > 1;
}

struct Entry {
  std::wstring name;
  bool folder;
  int code;                   // of locating or reading it
  std::vector<unsigned char> bytes;
};

std::wstring FullPath(const wchar_t *name) {
  wchar_t path[MAX_PATH];
  GetFullPathNameW(name, MAX_PATH, path, nullptr);
  return path;
}

// Every entry of the archive at path, read in pieces of at most piece bytes (streamed
// entries), up to the first failure. Entries listed in skip are located but not read.
std::vector<Entry> ReadAll(const std::wstring &path, size_t piece, const std::vector<int> &skip = {}) {
  std::vector<Entry> entries;
  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  int result = ArchiveOpenAt(&session, path.c_str(), 0);
  for (UInt32 i = 0; result == 0 && i < ArchiveEntryCount(&session); ++i) {
    Entry entry;
    std::vector<wchar_t> name(ArchiveNameLength(&session, i));
    ArchiveCopyName(&session, i, name.data());
    entry.name = name.data();
    entry.folder = ArchiveIsFolder(&session, i);
    EntryBytes bytes;
    result = ArchiveLocateEntry(&session, i, &bytes);
    bool skipped = std::find(skip.begin(), skip.end(), (int)i) != skip.end();
    if (result == 0 && bytes.streamed && !skipped) {
      for (;;) {
        const Byte *data;
        size_t got;
        result = ArchiveReadEntry(&session, piece, &data, &got);
        if (result != 0 || got == 0) break;
        EXPECT_LE(got, piece);
        entry.bytes.insert(entry.bytes.end(), data, data + got);
      }
    } else if (result == 0 && !bytes.streamed) {
      entry.bytes.assign(bytes.data, bytes.data + bytes.size);
    }
    entry.code = result;
    entries.push_back(entry);
  }
  ArchiveCleanUp(&session);
  if (result != 0 && entries.empty()) entries.push_back({L"(open)", false, result, {}});
  return entries;
}

size_t IndexOf(const std::vector<Entry> &entries, const wchar_t *name) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].name == name) return i;
  ADD_FAILURE() << "no entry named " << testing::PrintToString(std::wstring(name));
  return 0;
}

std::vector<unsigned char> WithByteFlipped(const std::vector<unsigned char> &bytes, size_t at) {
  std::vector<unsigned char> copy = bytes;
  copy[at] ^= 0x20;
  return copy;
}

} // namespace

TEST(BlockStream, StreamedEntriesMatchTheBlockHeldWhole) {
  for (const wchar_t *archive : kStreamable) {
    std::vector<Entry> whole = ReadAll(FullPath(archive), (size_t)-1);
    ASSERT_EQ(7u, whole.size()) << archive;
    for (const Entry &entry : whole) ASSERT_EQ(0, entry.code) << archive;
    EXPECT_EQ(150001u, whole[IndexOf(whole, L"first.txt")].bytes.size());
    StreamEveryBlock streamed;
    for (size_t piece : {(size_t)1, (size_t)4093, (size_t)65536, (size_t)-1}) {
      std::vector<Entry> pieces = ReadAll(FullPath(archive), piece);
      ASSERT_EQ(whole.size(), pieces.size());
      for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(0, pieces[i].code) << archive << " piece " << piece << " entry " << i;
        EXPECT_TRUE(whole[i].bytes == pieces[i].bytes) << archive << " piece " << piece << " entry " << i;
      }
    }
    // Entries passed over unread are decoded past: the ones after them are still right.
    int first = (int)IndexOf(whole, L"first.txt"), last = (int)IndexOf(whole, L"last.txt");
    std::vector<Entry> skipping = ReadAll(FullPath(archive), 1000, {first, last});
    ASSERT_EQ(whole.size(), skipping.size());
    for (const wchar_t *name : {L"folder/second.txt", L"noise.bin"}) {
      size_t i = IndexOf(whole, name);
      EXPECT_TRUE(whole[i].bytes == skipping[i].bytes) << archive << " " << testing::PrintToString(std::wstring(name));
    }
  }
}

namespace {

// Counts the main allocator's blocks of one size: a block buffer allocated again means
// the block was decoded again.
size_t g_countedSize, g_counted;

void *CountingAllocate(ISzAllocPtr, size_t size) {
  if (size == g_countedSize) ++g_counted;
  return size ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr;
}

} // namespace

TEST(BlockStream, ABlockOfAnotherMethodIsDecodedOnceByTheReader) {
  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  session.mainAllocator.Alloc = CountingAllocate;
  std::wstring path = FullPath(L"stream-bcj2.7z");
  ASSERT_EQ(0, ArchiveOpenAt(&session, path.c_str(), 0));
  g_countedSize = (size_t)SzAr_GetFolderUnpackSize(&session.database.db, 0);
  g_counted = 0;
  int located = 0;
  for (UInt32 i = 0; i < ArchiveEntryCount(&session); ++i) {
    if (ArchiveEntrySize(&session, i) == 0) continue;
    EntryBytes bytes;
    ASSERT_EQ(0, ArchiveLocateEntry(&session, i, &bytes)) << i;
    EXPECT_FALSE(bytes.streamed);
    ++located;
  }
  EXPECT_EQ(5, located);
  EXPECT_EQ(1u, g_counted);
  ArchiveCleanUp(&session);
}

TEST(BlockStream, ABlockThatCanBeNeitherHeldNorStreamedIsOutOfMemory) {
  StreamEveryBlock streamed;
  std::vector<Entry> entries = ReadAll(FullPath(L"stream-bcj2.7z"), (size_t)-1);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(kArchiveNoMemory, entries.back().code);
  EXPECT_EQ(L"first.txt", entries.back().name);
}

TEST(BlockStream, DamageIsReportedNeverHandedOnAsData) {
  ScratchFolder scratch;
  // Held whole (decoded on threads, side by side for the parts; filtered too) and streamed.
  for (const wchar_t *name :
       {L"stream-lzma2.7z", L"stream-lzma2-parts.7z", L"filter-bcj-parts.7z", L"filter-bcj2-parts.7z"}) {
    std::vector<unsigned char> archive = ReadBytes(FullPath(name));
    std::vector<Entry> whole = ReadAll(FullPath(name), (size_t)-1);
    struct Case {
      const char *what;
      std::vector<unsigned char> bytes;
    } cases[] = {
        {"a byte flipped early in the packed data", WithByteFlipped(archive, 32 + 2000)},
        {"a byte flipped late in the packed data", WithByteFlipped(archive, archive.size() * 3 / 4)},
    };
    // Held, streamed, and in parts through windows smaller than a part.
    for (int way = 0; way < 3; ++way) {
      StreamEveryBlock streamed(way == 1 ? 0 : 0xFFFFFFFF);
      DecodeInParts inParts(way == 2 ? 1 << 20 : g_partWindowsMost);
      if (way != 2) g_partsHeldLimit = inParts.savedLimit;
      for (const Case &c : cases) {
        std::wstring path = scratch / L"damaged.7z";
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        std::vector<Entry> entries = ReadAll(path, 4096);
        std::string where = std::string(c.what) + (way == 0 ? " held" : way == 1 ? " streamed" : " in parts") +
                            " in " + testing::PrintToString(std::wstring(name));
        bool failed = false;
        for (size_t i = 0; i < entries.size(); ++i) {
          if (entries[i].code != 0) {
            failed = true;
            EXPECT_TRUE(entries[i].code == kArchiveCorruptData || entries[i].code == kArchiveCrcError) << where;
            break;
          }
          // Whatever came out before the failure is the real content.
          EXPECT_TRUE(entries[i].bytes == whole[i].bytes) << where << " entry " << i;
        }
        EXPECT_TRUE(failed) << where;
      }
    }
  }
}

namespace {

// The worker's per-file decisions for one run: the named entry gets the answer, every
// other one is released as the real callback releases it (replacing existing files).
struct Decision {
  const wchar_t *name;
  int answer;
  std::vector<std::pair<std::wstring, uint64_t>> asked; // target path, size
} g_decision;

int Decide(wchar_t *target, DWORD sizeLow, DWORD sizeHigh, DWORD *timeHigh, DWORD *timeLow) {
  g_decision.asked.push_back({target, ((uint64_t)sizeHigh << 32) | sizeLow});
  size_t length = TextLength(target), nameLength = TextLength(g_decision.name);
  if (length >= nameLength && lstrcmpW(target + length - nameLength, g_decision.name) == 0)
    return g_decision.answer;
  return PrepareTargetFile(target, sizeLow, sizeHigh, timeHigh, timeLow);
}

std::vector<unsigned char> Source(const wchar_t *name) {
  return ReadBytes(FullPath((std::wstring(L"stream-source\\") + name).c_str()));
}

} // namespace

TEST(BlockStream, TheWorkerWritesSkipsAndStopsOnHeldAndStreamedBlocks) {
  std::wstring archive = FullPath(L"stream-lzma2.7z");
  const wchar_t *names[] = {L"first.txt", L"folder\\second.txt", L"last.txt", L"noise.bin"};
  struct Case {
    const wchar_t *decided;
    int answer;
    int result;
    std::vector<bool> written; // names[i] on disk afterwards
  } cases[] = {
      {L"folder\\second.txt", kFileSkip, 0, {true, false, true, true}},
      {L"last.txt", kFileStop, kExtractCancelled, {true, true, false, false}},
  };
  for (uint64_t limit : {(uint64_t)0xFFFFFFFF, (uint64_t)0}) {
    for (const Case &c : cases) {
      StreamEveryBlock streamed(limit);
      ScratchFolder scratch;
      std::wstring destination = scratch.path.substr(0, scratch.path.size() - 1);
      // A file of the same name is replaced by the streamed entry.
      ASSERT_TRUE(WriteBytes(scratch / L"first.txt", {'o', 'l', 'd'}));
      g_overwrite = {kOverwriteAll, 0};
      g_decision = {c.decided, c.answer, {}};
      ExtractionJob job = {archive.c_str(), 0, destination.c_str(), L"test", true, false, false, nullptr, Decide};
      int result = ExtractPayload(&job);
      EXPECT_EQ(c.result, result) << testing::PrintToString(std::wstring(c.decided)) << " limit " << limit;
      for (size_t i = 0; i < 4; ++i) {
        std::wstring path = scratch / names[i];
        EXPECT_EQ(c.written[i], GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) << i;
        if (c.written[i]) {
          EXPECT_TRUE(ReadBytes(path) == Source(names[i])) << i;
        }
      }
      // empty.txt comes first (7z stores entries without data ahead of the block's).
      ASSERT_LE(2u, g_decision.asked.size());
      EXPECT_EQ(scratch / L"first.txt", g_decision.asked[1].first);
      EXPECT_EQ(150001u, g_decision.asked[1].second);
      if (result == 0) {
        EXPECT_EQ(g_extraction.progressTotal, g_extraction.progressDone);
      }
    }
  }
  g_overwrite = {kOverwriteAsk, 0};
}

TEST(BlockDecode, PartsOfABlockAreDecodedSideBySideIntoTheirPlaces) {
  // The block of four 1 MB parts is split where its encoder threads split it.
  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  std::wstring path = FullPath(L"stream-lzma2-parts.7z");
  ASSERT_EQ(0, ArchiveOpenAt(&session, path.c_str(), 0));
  UInt64 size = SzAr_GetFolderUnpackSize(&session.database.db, 0);
  std::vector<Byte> buffer((size_t)size);
  BlockDecode decode;
  ASSERT_EQ(0, BlockDecodeStart(&decode, &session.database, 0, path.c_str(), buffer.data(), buffer.size(),
                                &session.tempAllocator));
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  EXPECT_EQ(system.dwNumberOfProcessors > 1 ? 4u : 1u, decode.segmentCount);
  for (UInt32 i = 1; i < decode.segmentCount; ++i) EXPECT_EQ(i << 20, decode.segments[i].unpackStart);
  EXPECT_EQ(0, BlockDecodeWait(&decode, size));
  BlockDecodeEnd(&decode);
  ArchiveCleanUp(&session);
  EXPECT_EQ(Crc32Compute(buffer.data(), buffer.size()), [&] {
    // The same bytes as the entries' sources, in the block's order.
    std::vector<unsigned char> expected;
    for (const wchar_t *name : {L"first.txt", L"folder\\second.txt", L"large.txt", L"last.txt", L"noise.bin"}) {
      std::vector<unsigned char> part = Source(name);
      expected.insert(expected.end(), part.begin(), part.end());
    }
    return Crc32Compute(expected.data(), expected.size());
  }());

  // Entries come out right, whether held whole or streamed, read in any pieces.
  for (uint64_t limit : {(uint64_t)0xFFFFFFFF, (uint64_t)0}) {
    StreamEveryBlock streamed(limit);
    for (const Entry &entry : ReadAll(path, 100000)) {
      EXPECT_EQ(0, entry.code);
      if (entry.folder) continue;
      std::wstring name = entry.name;
      for (wchar_t &c : name) c = c == L'/' ? L'\\' : c;
      EXPECT_TRUE(entry.bytes == Source(name.c_str())) << testing::PrintToString(name) << " limit " << limit;
    }
  }
}

TEST(BlockStrategy, ABlockOfOneStretchIsStreamedAndOneOfPartsHeld) {
  // Under the default limit: a block that decodes as one stretch goes through the window
  // (never a buffer of its size), one of independent parts is held for its threads, and
  // one of another method is held through the reader.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  struct {
    const wchar_t *archive;
    bool streamed;
  } cases[] = {{L"stream-lzma2.7z", true},
               {L"stream-lzma.7z", true},
               {L"filter-bcj-lzma.7z", true},
               {L"filter-delta.7z", true},
               {L"stream-lzma2-parts.7z", system.dwNumberOfProcessors == 1},
               {L"filter-bcj-parts.7z", system.dwNumberOfProcessors == 1},
               {L"stream-bcj2.7z", false}};
  for (const auto &c : cases) {
    ArchiveSession session;
    ArchiveBuildCrcTables();
    ArchivePrepare(&session);
    session.mainAllocator.Alloc = CountingAllocate;
    std::wstring path = FullPath(c.archive);
    ASSERT_EQ(0, ArchiveOpenAt(&session, path.c_str(), 0));
    g_countedSize = (size_t)SzAr_GetFolderUnpackSize(&session.database.db, 0);
    g_counted = 0;
    UInt32 first = session.database.FolderToFile[0];
    EntryBytes bytes;
    EXPECT_EQ(0, ArchiveLocateEntry(&session, first, &bytes));
    EXPECT_EQ(c.streamed, bytes.streamed) << testing::PrintToString(std::wstring(c.archive));
    EXPECT_EQ(c.streamed ? 0u : 1u, g_counted) << testing::PrintToString(std::wstring(c.archive));
    ArchiveCleanUp(&session);
  }
}

namespace {

// Counts what an allocator holds at once: the peak of the bytes allocated and not freed
// (the decoding threads allocate too).
volatile LONG g_heldNow, g_heldPeak;

void *HeldAllocate(ISzAllocPtr, size_t size) {
  if (size == 0) return nullptr;
  size_t *block = (size_t *)HeapAlloc(GetProcessHeap(), 0, size + sizeof(size_t));
  if (block == nullptr) return nullptr;
  *block = size;
  LONG now = InterlockedExchangeAdd(&g_heldNow, (LONG)size) + (LONG)size;
  for (LONG peak = g_heldPeak; now > peak; peak = g_heldPeak)
    if (InterlockedCompareExchange(&g_heldPeak, now, peak) == peak) break;
  return block + 1;
}

void HeldFree(ISzAllocPtr, void *address) {
  if (address == nullptr) return;
  size_t *block = (size_t *)address - 1;
  InterlockedExchangeAdd(&g_heldNow, -(LONG)*block);
  HeapFree(GetProcessHeap(), 0, block);
}

// The process's private committed bytes now, from its address space (what Windows counts
// as private bytes; Wine's own counters do not follow the heap).
size_t PrivateBytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const Byte *at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const Byte *next = (const Byte *)region.BaseAddress + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

} // namespace

TEST(BlockParts, PartsDecodeSideBySideThroughWindowsOfTheirOwn) {
  if (!SeveralProcessors()) GTEST_SKIP() << "one processor: the parts stream on one thread";
  // The four 1 MB parts, with the filter and without, and BCJ2's main stream, through
  // windows of the whole part and of half of it (which wrap, and whose threads wait for
  // the reader); large.txt lies across all four parts.
  for (const wchar_t *name : {L"stream-lzma2-parts.7z", L"filter-bcj-parts.7z", L"filter-bcj2-parts.7z"}) {
    std::vector<Entry> whole = ReadAll(FullPath(name), (size_t)-1);
    for (UInt64 windows : {(UInt64)16 << 20, (UInt64)1 << 20}) {
      DecodeInParts inParts(windows);
      ArchiveSession session;
      ArchiveBuildCrcTables();
      ArchivePrepare(&session);
      session.mainAllocator.Alloc = HeldAllocate;
      session.mainAllocator.Free = HeldFree;
      session.tempAllocator.Alloc = HeldAllocate;
      session.tempAllocator.Free = HeldFree;
      std::wstring path = FullPath(name);
      g_heldNow = 0;
      g_heldPeak = 0;
      ASSERT_EQ(0, ArchiveOpenAt(&session, path.c_str(), 0));
      UInt64 blockSize = SzAr_GetFolderUnpackSize(&session.database.db, 0);
      std::string where = testing::PrintToString(std::wstring(name)) + " windows " + std::to_string(windows);
      for (UInt32 i = 0; i < ArchiveEntryCount(&session); ++i) {
        EntryBytes bytes;
        ASSERT_EQ(0, ArchiveLocateEntry(&session, i, &bytes)) << where;
        std::vector<unsigned char> got;
        if (bytes.size != 0) {
          EXPECT_TRUE(bytes.streamed) << where;
          EXPECT_TRUE(session.blockParts.running) << where;
          EXPECT_GE(session.blockParts.threadCount, 2u) << where;
          for (;;) {
            const Byte *data;
            size_t count;
            ASSERT_EQ(0, ArchiveReadEntry(&session, 65536, &data, &count)) << where << " entry " << i;
            if (count == 0) break;
            got.insert(got.end(), data, data + count);
          }
        }
        EXPECT_TRUE(got == whole[i].bytes) << where << " entry " << i;
      }
      // The archive's header and look-ahead buffer, the windows, the threads' look-ahead
      // buffers and decoders, the filter's buffer and BCJ2's side streams: never the block.
      BlockCoder coder;
      UInt64 side = 0;
      if (ReadBlockCoder(&session.database, 0, &coder) == 0 && coder.filter.method == kMethodBcj2) {
        const UInt64 *packs = session.database.db.PackPositions;
        side = blockSize - Bcj2MainSize(&session.database, 0) + (packs[2] - packs[1]);
      }
      size_t bound = (size_t)windows + (kPartThreadsMax + 1) * ((size_t)kLookAheadBufferSize + 64 * 1024) + (1 << 18) +
                     (size_t)side;
      EXPECT_LE((size_t)g_heldPeak, bound) << where;
      if (windows < blockSize) {
        EXPECT_LT((UInt64)g_heldPeak, blockSize) << where;
      }
      ArchiveCleanUp(&session);
      EXPECT_EQ(0, g_heldNow) << where;
    }
  }
}

TEST(BlockParts, MemoryStaysWithinTheWindowsUnderABlockOfManyParts) {
  if (!SeveralProcessors()) GTEST_SKIP() << "one processor: the parts stream on one thread";
  // What the process commits while it decodes the 4.4 MB block in parts through 1 MiB of
  // windows, against holding the block: holding takes the block's size more, less the
  // windows.
  std::wstring path = FullPath(L"stream-lzma2-parts.7z");
  auto committedWhile = [&](bool inParts) {
    DecodeInParts parts(1 << 20);
    if (!inParts) g_partsHeldLimit = parts.savedLimit;
    size_t before = PrivateBytes(), most = before;
    ArchiveSession session;
    ArchiveBuildCrcTables();
    ArchivePrepare(&session);
    EXPECT_EQ(0, ArchiveOpenAt(&session, path.c_str(), 0));
    for (UInt32 i = 0; i < ArchiveEntryCount(&session); ++i) {
      EntryBytes bytes;
      EXPECT_EQ(0, ArchiveLocateEntry(&session, i, &bytes));
      size_t now = PrivateBytes();
      if (now > most) most = now;
      while (bytes.streamed) {
        const Byte *data;
        size_t count;
        EXPECT_EQ(0, ArchiveReadEntry(&session, 1 << 20, &data, &count));
        now = PrivateBytes();
        if (now > most) most = now;
        if (count == 0) break;
      }
    }
    ArchiveCleanUp(&session);
    return most - before;
  };
  // Both runs start the same threads (Wine commits megabytes for each, besides its
  // stack); what sets them apart is the block held against the 1 MiB of windows. Wine
  // frees an ended thread's stack when it gets to it, sometimes in the middle of the next
  // run, which then seems to commit less: the pair is measured up to three times, and a
  // decoder that held the block would fail every time.
  size_t blockSize = 4 * 1000 * 1000, windows = 1 << 20, slack = 512 << 10;
  size_t inParts = 0, held = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    inParts = committedWhile(true);
    held = committedWhile(false);
    if (held >= inParts + blockSize - windows - slack) break;
  }
  EXPECT_GE(held, inParts + blockSize - windows - slack) << "held " << held << ", in parts " << inParts;
}

TEST(BlockParts, BcjTwoDecodesOnOneThreadWhereTheBudgetHoldsNoWindow) {
  // Little memory free: the windows' budget is below the main stream's dictionary. The
  // block still comes out whole, through one window of the dictionary.
  std::vector<Entry> whole = ReadAll(FullPath(L"filter-bcj2-parts.7z"), (size_t)-1);
  DecodeInParts inParts(4096);
  std::vector<Entry> entries = ReadAll(FullPath(L"filter-bcj2-parts.7z"), 4096);
  ASSERT_EQ(whole.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(0, entries[i].code) << i;
    EXPECT_TRUE(entries[i].bytes == whole[i].bytes) << i;
  }
}

TEST(BlockParts, TheWorkerStopsInTheMiddleOfABlockInParts) {
  // The user stops at large.txt, which the threads are decoding across all four parts
  // (of the block, or of BCJ2's main stream): the files before it are written whole,
  // nothing of it or after it is left, and the threads are stopped (the run returns).
  for (const wchar_t *name : {L"stream-lzma2-parts.7z", L"filter-bcj2-parts.7z"}) {
    std::string where = testing::PrintToString(std::wstring(name));
    std::wstring archive = FullPath(name);
    DecodeInParts inParts(1 << 20);
    ScratchFolder scratch;
    std::wstring destination = scratch.path.substr(0, scratch.path.size() - 1);
    g_overwrite = {kOverwriteAll, 0};
    g_decision = {L"large.txt", kFileStop, {}};
    ExtractionJob job = {archive.c_str(), 0, destination.c_str(), L"test", true, false, false, nullptr, Decide};
    EXPECT_EQ(kExtractCancelled, ExtractPayload(&job)) << where;
    for (const wchar_t *file : {L"first.txt", L"folder\\second.txt"})
      EXPECT_TRUE(ReadBytes(scratch / file) == Source(file)) << where << testing::PrintToString(std::wstring(file));
    for (const wchar_t *file : {L"large.txt", L"last.txt", L"noise.bin"})
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((scratch / file).c_str()))
          << where << testing::PrintToString(std::wstring(file));
    // And the whole run, in parts, writes every file byte for byte.
    ScratchFolder again;
    destination = again.path.substr(0, again.path.size() - 1);
    g_decision = {L"none", 0, {}};
    job.destination = destination.c_str();
    EXPECT_EQ(0, ExtractPayload(&job)) << where;
    for (const wchar_t *file : {L"first.txt", L"folder\\second.txt", L"large.txt", L"last.txt", L"noise.bin"})
      EXPECT_TRUE(ReadBytes(again / file) == Source(file)) << where << testing::PrintToString(std::wstring(file));
    EXPECT_EQ(g_extraction.progressTotal, g_extraction.progressDone) << where;
  }
  g_overwrite = {kOverwriteAsk, 0};
}

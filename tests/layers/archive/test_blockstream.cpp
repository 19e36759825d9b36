// test_blockstream.cpp: streamed blocks (decoded in order through the dictionary-sized
// window) give the same entries as blocks held whole, report damage, and the worker
// writes, skips and stops on them as it does on held blocks. The fixtures' 64 KiB
// dictionary makes the window wrap many times over their 430 KB block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
  for (const wchar_t *name : {L"stream-lzma2.7z", L"stream-lzma2-parts.7z", L"filter-bcj-parts.7z"}) {
    std::vector<unsigned char> archive = ReadBytes(FullPath(name));
    std::vector<Entry> whole = ReadAll(FullPath(name), (size_t)-1);
    struct Case {
      const char *what;
      std::vector<unsigned char> bytes;
    } cases[] = {
        {"a byte flipped early in the packed data", WithByteFlipped(archive, 32 + 2000)},
        {"a byte flipped late in the packed data", WithByteFlipped(archive, archive.size() * 3 / 4)},
    };
    for (uint64_t limit : {(uint64_t)0xFFFFFFFF, (uint64_t)0}) {
      StreamEveryBlock streamed(limit);
      for (const Case &c : cases) {
        std::wstring path = scratch / L"damaged.7z";
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        std::vector<Entry> entries = ReadAll(path, 4096);
        std::string where = std::string(c.what) + (limit ? " held" : " streamed") + " in " +
                            testing::PrintToString(std::wstring(name));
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

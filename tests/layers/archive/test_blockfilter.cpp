// test_blockfilter.cpp: a block's filter run range by range gives the bytes the reader's
// one pass over the whole block gives, also when a range ends inside an instruction; and
// filtered blocks come out right held whole (split across decoding threads) and
// streamed (split across pieces).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "blockfilter.h"
#include "blockstrategy.h"
#include "testutil.h"

extern "C" {
#include "Bra.h"
}

namespace {

struct FilterCase {
  const char *name;
  UInt32 method;
  std::vector<Byte> props;
  void (*onePass)(Byte *data, SizeT size); // as the reader converts a whole block
};

const FilterCase kFilters[] = {
    {"x86", 0x3030103, {},
     [](Byte *d, SizeT n) {
       UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
       z7_BranchConvSt_X86_Dec(d, n, 0, &state);
     }},
    {"ARM", 0x3030501, {}, [](Byte *d, SizeT n) { z7_BranchConv_ARM_Dec(d, n, 0); }},
    {"ARMT", 0x3030701, {}, [](Byte *d, SizeT n) { z7_BranchConv_ARMT_Dec(d, n, 0); }},
    {"ARM64", 0xA, {}, [](Byte *d, SizeT n) { z7_BranchConv_ARM64_Dec(d, n, 0); }},
    {"ARM64 from 0x10000", 0xA, {0, 0, 1, 0}, [](Byte *d, SizeT n) { z7_BranchConv_ARM64_Dec(d, n, 0x10000); }},
    {"PPC", 0x3030205, {}, [](Byte *d, SizeT n) { z7_BranchConv_PPC_Dec(d, n, 0); }},
    {"SPARC", 0x3030805, {}, [](Byte *d, SizeT n) { z7_BranchConv_SPARC_Dec(d, n, 0); }},
    {"IA64", 0x3030401, {}, [](Byte *d, SizeT n) { z7_BranchConv_IA64_Dec(d, n, 0); }},
    {"RISC-V", 0xB, {}, [](Byte *d, SizeT n) { z7_BranchConv_RISCV_Dec(d, n, 0); }},
    {"RISC-V from 0x2002", 0xB, {2, 0x20, 0, 0}, [](Byte *d, SizeT n) { z7_BranchConv_RISCV_Dec(d, n, 0x2002); }},
    {"Delta:4", 3, {3},
     [](Byte *d, SizeT n) {
       Byte state[DELTA_STATE_SIZE];
       Delta_Init(state);
       Delta_Decode(state, 4, d, n);
     }},
};

// Noise holds the branch instructions of every processor; an x86 call begins at 1000.
std::vector<Byte> Noise() {
  std::mt19937 random(7);
  std::vector<Byte> bytes(1 << 16);
  for (Byte &b : bytes) b = (Byte)random();
  const Byte call[] = {0xE8, 0x10, 0x20, 0x30, 0x00};
  std::copy(call, call + sizeof call, bytes.begin() + 1000);
  return bytes;
}

// Converts data in place range by range, each range ending where the next size says
// (cycling through sizes), giving again what a call left unsettled, as the decoders do.
void RunInRanges(BlockFilter *filter, std::vector<Byte> *data, const std::vector<size_t> &sizes) {
  size_t settled = 0, end = 0;
  for (size_t i = 0; end < data->size(); ++i) {
    end = std::min(data->size(), end + sizes[i % sizes.size()]);
    settled += BlockFilterRun(filter, data->data() + settled, end - settled, end == data->size());
    ASSERT_LE(settled, end);
    ASSERT_LT(end - settled, 16u);
  }
  ASSERT_EQ(data->size(), settled);
}

} // namespace

TEST(BlockFilter, RangeByRangeGivesTheOnePassResult) {
  const std::vector<Byte> noise = Noise();
  const std::vector<std::vector<size_t>> splits = {{1}, {3, 1, 4093, 7, 65, 16, 2}, {1002, 1 << 16}, {1 << 16}};
  for (const FilterCase &c : kFilters) {
    std::vector<Byte> expected = noise;
    c.onePass(expected.data(), expected.size());
    ASSERT_NE(noise, expected) << c.name << ": the noise holds nothing this filter converts";
    for (const std::vector<size_t> &sizes : splits) {
      BlockFilter filter;
      ASSERT_EQ(0, BlockFilterSetUp(&filter, c.method, c.props.data(), (unsigned)c.props.size())) << c.name;
      std::vector<Byte> data = noise;
      RunInRanges(&filter, &data, sizes);
      EXPECT_EQ(expected, data) << c.name << ", first range " << sizes[0];
    }
  }
  // The x86 call cut after its second byte waits, unconverted, for the rest of it.
  BlockFilter filter;
  ASSERT_EQ(0, BlockFilterSetUp(&filter, 0x3030103, nullptr, 0));
  std::vector<Byte> data = noise;
  EXPECT_LE(BlockFilterRun(&filter, data.data(), 1002, false), 1000u);
  EXPECT_TRUE(std::equal(data.begin() + 1000, data.begin() + 1005, noise.begin() + 1000));
}

TEST(BlockFilter, SetUpRefusesWhatTheReaderRefuses) {
  struct {
    const char *what;
    UInt32 method;
    std::vector<Byte> props;
  } cases[] = {
      {"Delta without its distance", 3, {}},
      {"Delta with two bytes", 3, {3, 0}},
      {"x86 with properties", 0x3030103, {0}},
      {"ARM64 from an unaligned start", 0xA, {2, 0, 0, 0}},
      {"ARM64 with two bytes", 0xA, {0, 0}},
      {"RISC-V from an odd start", 0xB, {1, 0, 0, 0}},
      {"Swap4", 0x20304, {}},
      {"BCJ2 (four streams)", 0x303011B, {}},
      {"LZMA as a filter", 0x30101, {}},
  };
  for (const auto &c : cases) {
    BlockFilter filter;
    EXPECT_EQ(kArchiveUnsupported, BlockFilterSetUp(&filter, c.method, c.props.data(), (unsigned)c.props.size()))
        << c.what;
  }
}

namespace {

struct StreamEveryBlock {
  uint64_t saved = g_wholeBlockLimit;
  explicit StreamEveryBlock(uint64_t limit) { g_wholeBlockLimit = limit; }
  ~StreamEveryBlock() { g_wholeBlockLimit = saved; }
};

std::wstring FullPath(const std::wstring &name) {
  wchar_t path[MAX_PATH];
  GetFullPathNameW(name.c_str(), MAX_PATH, path, nullptr);
  return path;
}

// Checks every entry of the archive at path against the file it was made from, reading
// streamed entries in pieces of at most piece bytes. Returns how many files it checked.
int CheckAgainstSources(const std::wstring &path, size_t piece, const std::string &where) {
  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  int result = ArchiveOpenAt(&session, path.c_str(), 0);
  EXPECT_EQ(0, result) << where;
  int checked = 0;
  for (UInt32 i = 0; result == 0 && i < ArchiveEntryCount(&session); ++i) {
    if (ArchiveIsFolder(&session, i)) continue;
    std::vector<wchar_t> name(ArchiveNameLength(&session, i));
    ArchiveCopyName(&session, i, name.data());
    std::wstring source = L"filter-source\\" + std::wstring(name.data());
    for (wchar_t &c : source) c = c == L'/' ? L'\\' : c;
    EntryBytes bytes;
    result = ArchiveLocateEntry(&session, i, &bytes);
    std::vector<Byte> got;
    if (result == 0 && bytes.streamed) {
      for (;;) {
        const Byte *data;
        size_t count;
        result = ArchiveReadEntry(&session, piece, &data, &count);
        if (result != 0 || count == 0) break;
        got.insert(got.end(), data, data + count);
      }
    } else if (result == 0) {
      got.assign(bytes.data, bytes.data + bytes.size);
    }
    EXPECT_EQ(0, result) << where << " " << testing::PrintToString(source);
    EXPECT_TRUE(got == ReadBytes(FullPath(source))) << where << " " << testing::PrintToString(source);
    ++checked;
  }
  ArchiveCleanUp(&session);
  return checked;
}

} // namespace

TEST(BlockFilter, FilteredBlocksComeOutRightHeldAndStreamed) {
  // The x86 filter over four LZMA2 parts decoded side by side: the filter follows them
  // across the parts' boundaries, which fall inside calls.
  ArchiveSession session;
  ArchiveBuildCrcTables();
  ArchivePrepare(&session);
  std::wstring parts = FullPath(L"filter-bcj-parts.7z");
  ASSERT_EQ(0, ArchiveOpenAt(&session, parts.c_str(), 0));
  UInt64 size = SzAr_GetFolderUnpackSize(&session.database.db, 0);
  std::vector<Byte> buffer((size_t)size);
  BlockDecode decode;
  ASSERT_EQ(0, BlockDecodeStart(&decode, &session.database, 0, parts.c_str(), buffer.data(), buffer.size(),
                                &session.tempAllocator));
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  if (system.dwNumberOfProcessors > 1) {
    EXPECT_LT(1u, decode.segmentCount);
  }
  EXPECT_NE(0u, decode.filter.method);
  EXPECT_EQ(0, BlockDecodeWait(&decode, size));
  BlockDecodeEnd(&decode);
  ArchiveCleanUp(&session);

  for (const wchar_t *archive : {L"filter-bcj-parts.7z", L"filter-bcj-lzma.7z", L"filter-delta.7z",
                                 L"filter-arm64.7z"}) {
    std::string name = testing::PrintToString(std::wstring(archive));
    {
      StreamEveryBlock held(0xFFFFFFFF);
      EXPECT_EQ(7, CheckAgainstSources(FullPath(archive), (size_t)-1, name + " held"));
    }
    StreamEveryBlock streamed(0);
    for (size_t piece : {(size_t)1, (size_t)4093, (size_t)-1})
      EXPECT_EQ(7, CheckAgainstSources(FullPath(archive), piece, name + " streamed in " + std::to_string(piece)));
  }
}

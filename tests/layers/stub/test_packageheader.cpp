// test_packageheader.cpp: the overlay search over section tables and the header reads.
#include <gtest/gtest.h>

#include <vector>

#include "packageformat.h"
#include "overlaywalk.h"
#include "packageheader.h"
#include "testutil.h"

namespace {

struct Section {
  uint32_t rawSize, rawPointer;
};

void Put32(std::vector<unsigned char> &bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = (unsigned char)(value >> (8 * i));
}

// The first 4096 bytes of a PE32 i386 image with the given sections.
std::vector<unsigned char> MakeHead(const std::vector<Section> &sections, uint32_t lfanew = 0x80) {
  std::vector<unsigned char> head(kPeHeadBytes, 0);
  head[0] = 'M';
  head[1] = 'Z';
  Put32(head, kPeLfanewOffset, lfanew);
  if (lfanew + 8 <= head.size()) {
    head[lfanew] = 'P';
    head[lfanew + 1] = 'E';
    head[lfanew + 4] = 0x4C; // i386
    head[lfanew + 5] = 0x01;
    head[lfanew + 20] = 224; // the optional header of a PE32 image
    if (lfanew + 26 <= head.size()) {
      head[lfanew + 24] = 0x0B;
      head[lfanew + 25] = 0x01;
    }
    head[lfanew + kPeNumberOfSectionsOffset] = (unsigned char)sections.size();
    head[lfanew + kPeNumberOfSectionsOffset + 1] = (unsigned char)(sections.size() >> 8);
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    size_t at = lfanew + kPeSectionTableOffset + i * kPeSectionHeaderSize;
    if (at + kPeSectionHeaderSize > head.size()) break;
    Put32(head, at + kPeSectionRawSizeOffset, sections[i].rawSize);
    Put32(head, at + kPeSectionRawPointerOffset, sections[i].rawPointer);
  }
  return head;
}

} // namespace

TEST(PackageHeader, OverlayStartFollowsTheSectionWithTheGreatestRawPointer) {
  struct Case {
    const char *what;
    std::vector<Section> sections;
    uint32_t overlay; // 0: no overlay start
  } cases[] = {
      {"in order", {{0x200, 0x400}, {0x600, 0x600}}, 0xC00},
      {"out of order", {{0x200, 0x3000}, {0x1000, 0x400}}, 0x3200},
      {"a tie keeps the earlier", {{0x200, 0x800}, {0x400, 0x800}}, 0xA00},
      {"a section without raw data is passed over", {{0x200, 0x400}, {0x100, 0}}, 0x600},
      {"no raw data at all", {{0x100, 0}}, 0},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> head = MakeHead(c.sections);
    uint32_t overlay = 1;
    EXPECT_EQ(c.overlay != 0 ? kStubImageOk : kStubImageNoRawData, FindOverlayStart(head.data(), head.size(), &overlay))
        << c.what;
    EXPECT_EQ(c.overlay, overlay) << c.what;
  }
}

TEST(PackageHeader, MalformedImagesAreRefused) {
  std::vector<unsigned char> good = MakeHead({{0x200, 0x400}});
  uint32_t overlay = 0;
  ASSERT_EQ(kStubImageOk, FindOverlayStart(good.data(), good.size(), &overlay));

  std::vector<unsigned char> noMz = good;
  noMz[0] = 'X';
  std::vector<unsigned char> noPe = good;
  noPe[0x81] = 'X';
  std::vector<unsigned char> lfanewTooFar = MakeHead({{0x200, 0x400}}, 3848);
  std::vector<unsigned char> tableOutside = MakeHead(std::vector<Section>(96, Section{0x200, 0x400}));
  for (auto *bytes : {&noMz, &noPe, &lfanewTooFar, &tableOutside})
    EXPECT_NE(kStubImageOk, FindOverlayStart(bytes->data(), bytes->size(), &overlay));
  EXPECT_NE(kStubImageOk, FindOverlayStart(good.data(), 100, &overlay));
}

TEST(PackageHeader, ReadsTheHeaderAtTheOverlayStart) {
  ScratchFolder scratch;
  std::vector<unsigned char> file = MakeHead({{0x200, 0x1000}});
  file.resize(0x1200, 0xCC);
  // "XY" instead of "QV": the magic is not checked.
  const unsigned char header[18] = {'X', 'Y', 0x32, 0x61, 0xD3, 0x03, 0, 0, 0, 0,
                                    0xC2, 0x25, 0xDB, 0x03, 0, 0, 0, 0};
  file.insert(file.end(), header, header + 18);
  std::wstring path = scratch / L"package.exe";
  ASSERT_TRUE(WriteBytes(path, file));

  uint32_t overlay = 0;
  uint64_t payload = 0, dataEnd = 0;
  ASSERT_TRUE(ReadPackageHeader(path.c_str(), &overlay, &payload, &dataEnd));
  EXPECT_EQ(0x1200u, overlay);
  EXPECT_EQ(64184626u, payload);
  EXPECT_EQ(64693698u, dataEnd);

  // Without an overlay the two reads of 8 bytes find nothing.
  file.resize(0x1200);
  ASSERT_TRUE(WriteBytes(path, file));
  EXPECT_FALSE(ReadPackageHeader(path.c_str(), &overlay, &payload, &dataEnd));
  EXPECT_EQ(0u, payload);

  EXPECT_FALSE(ReadPackageHeader((scratch / L"missing.exe").c_str(), &overlay, &payload, &dataEnd));
  EXPECT_EQ(0u, overlay);
}

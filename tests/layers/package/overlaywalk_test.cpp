// overlaywalk_test.cpp: where the core's section walk ends crafted stub images, and the
// images it refuses (the stub and qvpack both take the overlay start from it).
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "craftedimage.h"
#include "overlaywalk.h"

namespace {

struct SectionCase {
  const char *name;
  std::vector<CraftedSection> sections;
  int expectedResult;
  uint32_t expectedOverlayStart;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const SectionCase &c, std::ostream *os) { *os << c.name; }

class OverlayWalkSections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(OverlayWalkSections, GreatestRawPointerDecides) {
  const SectionCase &c = GetParam();
  std::vector<uint8_t> head = CraftPeHead(c.sections);
  uint32_t overlayStart = 12345;
  EXPECT_EQ(FindOverlayStart(head.data(), head.size(), &overlayStart), c.expectedResult);
  EXPECT_EQ(overlayStart, c.expectedOverlayStart);
}

INSTANTIATE_TEST_SUITE_P(
    OverlayWalk, OverlayWalkSections,
    ::testing::Values(
        SectionCase{"InFileOrder", {{0x400, 0x1000}, {0x1400, 0x200}, {0x1600, 0x600}}, kStubImageOk, 0x1C00},
        // The last section listed is not the last in the file.
        SectionCase{"OutOfOrder", {{0x1600, 0x600}, {0x400, 0x1000}, {0x1400, 0x200}}, kStubImageOk, 0x1C00},
        // Uninitialised data has no raw data (pointer 0) and never counts.
        SectionCase{"BssLast", {{0x400, 0x200}, {0, 0x5000}}, kStubImageOk, 0x600},
        // Two sections at the same offset: the earlier one's size counts.
        SectionCase{"TieKeepsEarlier", {{0x400, 0x200}, {0x400, 0x800}}, kStubImageOk, 0x600},
        SectionCase{"TieKeepsEarlierSmaller", {{0x400, 0x800}, {0x400, 0x200}}, kStubImageOk, 0xC00},
        SectionCase{"EmptyLastSection", {{0x400, 0x200}, {0x600, 0}}, kStubImageOk, 0x600},
        SectionCase{"NoSections", {}, kStubImageNoRawData, 0},
        SectionCase{"OnlyBss", {{0, 0x1000}}, kStubImageNoRawData, 0},
        SectionCase{"EndBeyond4GiB", {{0xFFFFF000, 0x2000}}, kStubImageRawDataTooFar, 0}),
    [](const ::testing::TestParamInfo<SectionCase> &info) { return std::string(info.param.name); });

struct HeaderDamage {
  const char *name;
  size_t offset;
  std::vector<uint8_t> bytes;
  int expectedResult;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const HeaderDamage &c, std::ostream *os) { *os << c.name; }

class OverlayWalkHeaders : public ::testing::TestWithParam<HeaderDamage> {};

TEST_P(OverlayWalkHeaders, RefusesWhatTheStubWouldMisread) {
  const HeaderDamage &c = GetParam();
  std::vector<uint8_t> head = CraftPeHead({{0x400, 0x200}});
  for (size_t i = 0; i < c.bytes.size(); ++i) head[c.offset + i] = c.bytes[i];
  uint32_t overlayStart = 1;
  EXPECT_EQ(FindOverlayStart(head.data(), head.size(), &overlayStart), c.expectedResult);
  if (c.expectedResult != kStubImageOk) {
    EXPECT_EQ(overlayStart, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OverlayWalk, OverlayWalkHeaders,
    ::testing::Values(
        HeaderDamage{"NoMz", 0, {'Z', 'M'}, kStubImageNoMz},
        HeaderDamage{"LfanewAtLimit", 60, {0x08, 0x0F, 0, 0}, kStubImageBadLfanew},     // 3848
        HeaderDamage{"LfanewNegative", 60, {0x80, 0, 0, 0x80}, kStubImageBadLfanew},
        HeaderDamage{"NoPeSignature", 0x80, {'P', 'F'}, kStubImageNoPeSignature},
        HeaderDamage{"Amd64", 0x84, {0x64, 0x86}, kStubImageNotI386},
        HeaderDamage{"OptionalHeader240", 0x94, {240, 0}, kStubImageOptionalHeaderSize},
        HeaderDamage{"Pe32Plus", 0x98, {0x0B, 0x02}, kStubImageNotPe32},
        // 100 sections from 0x178 run past 4096 bytes.
        HeaderDamage{"SectionTableOutside", 0x86, {100, 0}, kStubImageSectionTableOutside}),
    [](const ::testing::TestParamInfo<HeaderDamage> &info) { return std::string(info.param.name); });

// The last e_lfanew the stub accepts: headers fit exactly, a section table no longer does.
TEST(OverlayWalk, LfanewJustBelowLimitLeavesNoRoomForSections) {
  std::vector<uint8_t> head = CraftPeHead({});
  std::vector<uint8_t> moved(4096, 0);
  const size_t lfanew = 3847;
  moved[0] = 'M';
  moved[1] = 'Z';
  moved[60] = lfanew & 0xFF;
  moved[61] = lfanew >> 8;
  std::copy(head.begin() + 0x80, head.begin() + 0x80 + 248, moved.begin() + lfanew);
  uint32_t overlayStart = 0;
  EXPECT_EQ(FindOverlayStart(moved.data(), moved.size(), &overlayStart), kStubImageNoRawData);
  moved[lfanew + 6] = 1;
  EXPECT_EQ(FindOverlayStart(moved.data(), moved.size(), &overlayStart), kStubImageSectionTableOutside);
}

// Every prefix of a valid head is refused or read correctly, never read past.
TEST(OverlayWalk, TruncatedHeadsAreRefused) {
  std::vector<uint8_t> head = CraftPeHead({{0x400, 0x200}, {0x600, 0x100}});
  size_t tableEnd = 0x80 + 248 + 2 * 40;
  for (size_t size = 0; size <= head.size(); ++size) {
    std::vector<uint8_t> prefix(head.begin(), head.begin() + size); // exact size for the sanitizer
    uint32_t overlayStart = 0;
    int result = FindOverlayStart(prefix.data(), prefix.size(), &overlayStart);
    if (size < tableEnd)
      EXPECT_NE(result, kStubImageOk) << "size " << size;
    else
      EXPECT_EQ(overlayStart, 0x700u) << "size " << size;
  }
}

} // namespace

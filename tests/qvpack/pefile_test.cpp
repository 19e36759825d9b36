// pefile_test.cpp: stub images that carry something behind their last section, or are cut
// short (the section walk itself is tested with the core, tests/layers/package).
#include <gtest/gtest.h>

#include "pe/pefile.h"
#include "testsupport.h"

namespace {

TEST(StubImage, FileMustEndAtOverlayStart) {
  std::vector<uint8_t> head = CraftPeHead({{0x400, 0x1000}, {0x1400, 0x200}});
  struct {
    uint64_t length;
    int expected;
  } cases[] = {{0x1600, kStubImageOk}, {0x1601, kStubImageHasOverlay}, {0x1600 + 18 + 4096, kStubImageHasOverlay},
               {0x15FF, kStubImageTruncated}};
  for (const auto &c : cases) {
    uint32_t overlayStart = 7;
    EXPECT_EQ(CheckStubImage(head.data(), head.size(), c.length, &overlayStart), c.expected) << c.length;
    EXPECT_EQ(overlayStart, c.expected == kStubImageOk ? 0x1600u : 0u) << c.length;
  }
}

} // namespace

// executabletype_test.cpp: which files go into the block with the x86 filter.
#include <gtest/gtest.h>

#include "sevenzip/executabletype.h"

namespace {

// The first bytes of an image: "MZ", e_lfanew at 0x3C, "PE\0\0" and the machine there.
std::vector<uint8_t> PeHead(uint16_t machine, uint32_t peOffset = 0x80, size_t size = 512) {
  std::vector<uint8_t> head(size, 0);
  head[0] = 'M';
  head[1] = 'Z';
  for (int i = 0; i < 4; ++i) head[0x3C + i] = (uint8_t)(peOffset >> (8 * i));
  if (peOffset + 6 <= size) {
    head[peOffset] = 'P';
    head[peOffset + 1] = 'E';
    head[peOffset + 4] = (uint8_t)machine;
    head[peOffset + 5] = (uint8_t)(machine >> 8);
  }
  return head;
}

struct ExecutableCase {
  const char *name;
  std::vector<uint8_t> head;
  bool expected;
};

TEST(ExecutableType, ContentDecidesAndNameOnlyWithoutAPeHeader) {
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  const ExecutableCase cases[] = {
      {"setup.exe", PeHead(0x014C), true},
      {"bin/tool", PeHead(0x014C), true},              // a PE image without an extension
      {"x64/core.bin", PeHead(0x8664), true},          // x86-64 code gains from the filter too
      {"arm64/core.dll", PeHead(0xAA64), false},       // another processor: the name does not count
      {"SYSTEM/DRIVER.SYS", text, true},               // no PE header: the name decides, any case
      {"legacy.DLL16", text, false},
      {"readme.txt", text, false},
      {"data.bin", PeHead(0x014C, 0x10000), false},    // PE offset beyond the bytes read
      {"cut.ocx", PeHead(0x014C, 510), true},          // PE header cut: not an image, but the name
      {"cut.dat", PeHead(0x014C, 510), false},
      {"empty.efi", {}, true},
      {"exe", text, false},                            // an extension, not a name
  };
  for (const ExecutableCase &c : cases)
    EXPECT_EQ(IsX86Executable(c.name, c.head.data(), c.head.size()), c.expected) << c.name;
}

} // namespace

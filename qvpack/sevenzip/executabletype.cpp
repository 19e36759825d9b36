// executabletype.cpp: tells x86 executables by their PE header, or by their name.
#include "sevenzip/executabletype.h"

#include "packageformat.h"

enum {
  kPeOffsetField = 0x3C,
  kMachineI386 = 0x014C,
  kMachineAmd64 = 0x8664
};

static const char *const kExecutableExtensions[] = {".exe", ".dll", ".sys", ".ocx", ".cpl",
                                                    ".scr", ".efi", ".drv", ".ax",  ".acm"};

static bool EndsWithIgnoringCase(const std::string &name, const char *tail) {
  size_t length = 0;
  while (tail[length]) ++length;
  if (name.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = name[name.size() - length + i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// 0 when head holds no PE header, else the header's machine field.
static uint32_t PeMachine(const uint8_t *head, size_t headSize) {
  if (headSize < kPeOffsetField + 4 || head[0] != 'M' || head[1] != 'Z') return 0;
  uint32_t peOffset = ReadLe32(head + kPeOffsetField);
  if (peOffset > headSize || headSize - peOffset < 6) return 0;
  const uint8_t *pe = head + peOffset;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return 0;
  return (uint32_t)pe[4] | (uint32_t)pe[5] << 8;
}

bool IsX86Executable(const std::string &name, const uint8_t *head, size_t headSize) {
  uint32_t machine = PeMachine(head, headSize);
  if (machine != 0) return machine == kMachineI386 || machine == kMachineAmd64;
  for (const char *extension : kExecutableExtensions)
    if (EndsWithIgnoringCase(name, extension)) return true;
  return false;
}

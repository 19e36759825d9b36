// craftedimage.cpp: crafted PE32 heads.
#include "craftedimage.h"

#include <string.h>

void PutLe16(std::vector<uint8_t> *bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = (uint8_t)value;
  (*bytes)[offset + 1] = (uint8_t)(value >> 8);
}

void PutLe32(std::vector<uint8_t> *bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = (uint8_t)(value >> (8 * i));
}

std::vector<uint8_t> CraftPeHead(const std::vector<CraftedSection> &sections) {
  const size_t lfanew = 0x80;
  std::vector<uint8_t> head(4096, 0);
  head[0] = 'M';
  head[1] = 'Z';
  PutLe32(&head, 60, lfanew);
  memcpy(&head[lfanew], "PE\0\0", 4);
  PutLe16(&head, lfanew + 4, 0x14C);
  PutLe16(&head, lfanew + 6, (uint16_t)sections.size());
  PutLe16(&head, lfanew + 20, 224);
  PutLe16(&head, lfanew + 24, 0x10B);
  for (size_t i = 0; i < sections.size(); ++i) {
    size_t entry = lfanew + 248 + i * 40;
    memcpy(&head[entry], ".sect", 5);
    PutLe32(&head, entry + 16, sections[i].rawSize);
    PutLe32(&head, entry + 20, sections[i].rawPointer);
  }
  return head;
}

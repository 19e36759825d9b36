// craftedimage.h: the first bytes of PE32 images with a chosen section table, for the tests
// of the overlay walk and of qvpack's image checks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct CraftedSection {
  uint32_t rawPointer;
  uint32_t rawSize;
};

// Stores a little-endian value at offset, which must lie inside bytes.
void PutLe16(std::vector<uint8_t> *bytes, size_t offset, uint16_t value);
void PutLe32(std::vector<uint8_t> *bytes, size_t offset, uint32_t value);

// The first 4096 bytes of a PE32 i386 image with the given section table (e_lfanew 0x80).
std::vector<uint8_t> CraftPeHead(const std::vector<CraftedSection> &sections);

// crc32.cpp: table-driven CRC-32 for the 7z start and next headers.
#include "crc32.h"

// Builds the 256-entry table on the first call, then folds each byte into the running value with
// one lookup; empty input returns 0, as the two inversions cancel.
uint32_t ComputeCrc32(const uint8_t *data, size_t size) {
  static uint32_t table[256];
  static bool tableReady = false;
  if (!tableReady) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1)));
      table[i] = value;
    }
    tableReady = true;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

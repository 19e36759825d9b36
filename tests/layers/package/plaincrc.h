// plaincrc.h: CRC-32 worked out bit by bit, apart from the SDK's table-driven one, as the
// reference the tests and the fuzz target check the core's CRC and search against.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline uint32_t PlainCrc(const uint8_t *bytes, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; i++) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

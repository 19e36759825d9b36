// crc32.h: the CRC-32 that 7z archives use for their headers (IEEE 802.3, reflected).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Returns the CRC-32 of size bytes (initial value and final XOR all ones).
uint32_t ComputeCrc32(const uint8_t *data, size_t size);

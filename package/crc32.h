// crc32.h: the CRC-32 of 7z archives (IEEE 802.3, reflected), computed by the LZMA SDK's
// CrcCalc, for the stub, qvpack and their tests alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Builds the SDK's process-wide CRC tables; call once before threads use CrcCalc directly.
void Crc32Prepare(void);

// The CRC-32 of size bytes (initial value and final XOR all ones); prepares the tables on
// first use.
uint32_t Crc32Compute(const void *data, size_t size);

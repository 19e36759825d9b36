// crc32.cpp: the SDK's table-driven CRC-32 behind one small interface.
#include "crc32.h"

extern "C" {
#include "7zCrc.h"
}

static bool g_crcTablesReady;

void Crc32Prepare(void) {
  CrcGenerateTable();
  g_crcTablesReady = true;
}

uint32_t Crc32Compute(const void *data, size_t size) {
  if (!g_crcTablesReady) Crc32Prepare();
  return CrcCalc(data, size);
}

// fuzz_runtimesearch.cpp: the core's FindRuntimeArchive, reading the file in pieces of the
// input's choice through the stub's window, against a plain scan of the whole file. The
// input says where the search starts, how long the file is (up to 192 KiB, so that the
// 32 KiB window is refilled many times and start headers straddle its reads), how much
// one read gives and where valid start headers are planted; the rest fills the file.
//
//   byte 0      number of planted start headers (low two bits); the size of one read
//               (high six bits: 0 the whole window, else that times 61 bytes)
//   bytes 1-2   search start, little-endian, modulo the file length + 64
//   bytes 3-5   file length, little-endian, modulo 196608
//   3 bytes     per planted header: its offset, modulo the file length
//   the rest    the file's bytes, repeated (zeros when nothing is left)
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "packageformat.h"
#include "runtimesearch.h"
#include "../tests/layers/package/plaincrc.h"

namespace {

bool IsStartHeader(const std::vector<uint8_t> &file, size_t at) {
  if (memcmp(file.data() + at, kSevenZipSignature, kSevenZipSignatureSize) != 0) return false;
  return PlainCrc(file.data() + at + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize) ==
         ReadLe32(file.data() + at + kSevenZipStartHeaderCrcOffset);
}

uint32_t Read24(const uint8_t *bytes) { return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16); }

// The in-memory file from the search's start on, at most step bytes a read.
struct PieceReader {
  const std::vector<uint8_t> *file;
  size_t position;
  size_t step;
};

int ReadPiece(void *context, uint8_t *buffer, size_t *size) {
  PieceReader *reader = (PieceReader *)context;
  size_t left = reader->position < reader->file->size() ? reader->file->size() - reader->position : 0;
  size_t count = *size < left ? *size : left;
  if (reader->step != 0 && count > reader->step) count = reader->step;
  if (count != 0) memcpy(buffer, reader->file->data() + reader->position, count);
  reader->position += count;
  *size = count;
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  int planted = data[0] & 3;
  size_t step = (size_t)(data[0] >> 2) * 61;
  size_t length = Read24(data + 3) % 196608;
  size_t start = (data[1] | (data[2] << 8)) % (length + 64);
  size_t body = 6 + 3 * (size_t)planted;
  if (size < body) return 0;
  std::vector<uint8_t> file(length, 0);
  if (size > body)
    for (size_t i = 0; i < length; i++) file[i] = data[body + i % (size - body)];
  for (int p = 0; p < planted && length > 0; p++) {
    size_t at = Read24(data + 6 + 3 * p) % length;
    if (at + kSevenZipStartHeaderSize > length) continue;
    memcpy(file.data() + at, kSevenZipSignature, kSevenZipSignatureSize);
    uint32_t crc = PlainCrc(file.data() + at + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize);
    for (int k = 0; k < 4; k++) file[at + kSevenZipStartHeaderCrcOffset + k] = (uint8_t)(crc >> (8 * k));
  }

  // The search examines every offset whose 32 bytes lie wholly before the file's last byte.
  bool expected = false;
  size_t expectedAt = 0;
  for (size_t at = start; at + kSevenZipStartHeaderSize < length; at++) {
    if (IsStartHeader(file, at)) {
      expected = true;
      expectedAt = at;
      break;
    }
  }

  PieceReader reader = {&file, start, step};
  ByteSource source = {ReadPiece, &reader};
  static uint8_t window[kSearchWindowSize];
  uint64_t found = 0;
  bool searched = FindRuntimeArchive(&source, start, window, sizeof window, &found);
  if (searched != expected || (searched && found != expectedAt)) abort();
  return 0;
}

// runtimesearch_test.cpp: FindRuntimeArchive over files held in memory and read in pieces
// of every size, against a plain scan; and the CRC-32 it checks start headers with.
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "crc32.h"
#include "packageformat.h"
#include "runtimesearch.h"
#include "plaincrc.h"

namespace {

// A start header at offset at: signature, version, and the CRC of the next 20 bytes
// (which are left as they are).
void PlantStartHeader(std::vector<uint8_t> *file, size_t at, bool goodCrc = true) {
  memcpy(file->data() + at, kSevenZipSignature, kSevenZipSignatureSize);
  (*file)[at + 6] = 0;
  (*file)[at + 7] = 4;
  uint32_t crc = PlainCrc(file->data() + at + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize);
  if (!goodCrc) crc ^= 1;
  for (int k = 0; k < 4; k++) (*file)[at + kSevenZipStartHeaderCrcOffset + k] = (uint8_t)(crc >> (8 * k));
}

// A file read in pieces of at most step bytes from position on; a read at failAt or
// beyond fails.
struct MemoryFile {
  const std::vector<uint8_t> *bytes;
  size_t position;
  size_t step;
  size_t failAt;
};

int ReadNext(void *context, uint8_t *buffer, size_t *size) {
  MemoryFile *file = (MemoryFile *)context;
  if (file->position >= file->failAt) return 1;
  size_t left = file->bytes->size() > file->position ? file->bytes->size() - file->position : 0;
  size_t count = std::min(std::min(*size, file->step), left);
  memcpy(buffer, file->bytes->data() + file->position, count);
  file->position += count;
  *size = count;
  return 0;
}

// What the search promises: the first offset from start whose 32 bytes lie wholly before
// the file's last byte and hold a start header with a matching CRC.
bool PlainScan(const std::vector<uint8_t> &file, size_t start, uint64_t *found) {
  for (size_t at = start; at + kSevenZipStartHeaderSize < file.size(); ++at)
    if (memcmp(file.data() + at, kSevenZipSignature, kSevenZipSignatureSize) == 0 &&
        PlainCrc(file.data() + at + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize) ==
            ReadLe32(file.data() + at + kSevenZipStartHeaderCrcOffset)) {
      *found = at;
      return true;
    }
  return false;
}

bool Search(const std::vector<uint8_t> &file, size_t start, size_t windowSize, size_t step, uint64_t *found,
            size_t failAt = SIZE_MAX) {
  MemoryFile memory = {&file, start, step, failAt};
  ByteSource source = {ReadNext, &memory};
  std::vector<uint8_t> window(windowSize);
  return FindRuntimeArchive(&source, start, window.data(), window.size(), found);
}

TEST(RuntimeSearch, AgreesWithAPlainScanForEveryWindowAndReadSize) {
  std::mt19937 random(20261218);
  struct {
    size_t window, step;
  } reads[] = {{33, 1}, {33, 33}, {64, 7}, {100, 1000}, {kSearchWindowSize, 4096}, {kSearchWindowSize, 1}};
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> file(1 + random() % 3000);
    // Mostly signature bytes, so that near misses are common.
    for (uint8_t &b : file)
      b = random() % 4 ? kSevenZipSignature[random() % kSevenZipSignatureSize] : (uint8_t)random();
    for (int planted = random() % 4; planted > 0; --planted) {
      if (file.size() < kSevenZipStartHeaderSize) break;
      PlantStartHeader(&file, random() % (file.size() - kSevenZipStartHeaderSize + 1), random() % 3 != 0);
    }
    size_t start = random() % (file.size() + 40);
    uint64_t expected = 0;
    bool expectFound = PlainScan(file, start, &expected);
    for (const auto &r : reads) {
      uint64_t found = 12345;
      bool result = Search(file, start, r.window, r.step, &found);
      ASSERT_EQ(result, expectFound) << "round " << round << ", window " << r.window << ", step " << r.step;
      if (result) {
        ASSERT_EQ(found, expected) << "round " << round << ", window " << r.window << ", step " << r.step;
      }
    }
  }
}

TEST(RuntimeSearch, HeadersAtTheEdges) {
  std::vector<uint8_t> file(200, 0);
  uint64_t found = 0;
  struct {
    const char *name;
    size_t at;
    bool found;
  } cases[] = {
      {"AtTheStart", 0, true},
      {"StraddlingTheFirstWindow", 50, true}, // a 64-byte window: bytes 50 to 81
      {"EndingOneByteBeforeTheEnd", 200 - 33, true},
      // Its 32 bytes end with the file: the stub never looks there (a runtime archive has
      // packed data and a header behind its start header).
      {"EndingWithTheFile", 200 - 32, false},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> planted = file;
    PlantStartHeader(&planted, c.at);
    EXPECT_EQ(Search(planted, 0, 64, 64, &found), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(found, c.at) << c.name;
    }
  }
  std::vector<uint8_t> two = file;
  PlantStartHeader(&two, 20, false);
  PlantStartHeader(&two, 90);
  PlantStartHeader(&two, 140);
  ASSERT_TRUE(Search(two, 0, 64, 64, &found));
  EXPECT_EQ(found, 90u) << "the first header whose CRC holds wins";
  ASSERT_TRUE(Search(two, 91, 64, 64, &found));
  EXPECT_EQ(found, 140u) << "the offset found is the file's, not the window's";
}

TEST(RuntimeSearch, FailsOnAReadErrorAndOnASmallWindow) {
  std::vector<uint8_t> file(5000, 0);
  PlantStartHeader(&file, 3000);
  uint64_t found = 0;
  EXPECT_TRUE(Search(file, 0, 1024, 1024, &found));
  EXPECT_FALSE(Search(file, 0, 1024, 1024, &found, 2048)) << "a failed read ends the search";
  EXPECT_FALSE(Search(file, 0, kSevenZipStartHeaderSize, 1, &found)) << "a window must hold more than 32 bytes";
}

TEST(Crc32, IsTheCrcOf7zArchives) {
  const char text[] = "123456789";
  EXPECT_EQ(Crc32Compute(text, 9), 0xCBF43926u);
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 7 + 3);
  EXPECT_EQ(Crc32Compute(bytes.data(), bytes.size()), PlainCrc(bytes.data(), bytes.size()));
  EXPECT_EQ(Crc32Compute(bytes.data(), 0), 0u);
}

} // namespace

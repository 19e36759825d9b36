// packagewriter_test.cpp: the bytes of an assembled package and the stubs refused.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crc32.h"
#include "packageformat.h"
#include "pipeline/packagewriter.h"
#include "pe/peimage.h"
#include "testsupport.h"

namespace {

// A minimal well-formed 7z start header followed by filler; the writer looks at no more.
std::vector<uint8_t> FakeArchive(size_t size, uint8_t filler) {
  // The size must be at least 33: 32 bytes of start header and one byte standing for the archive's
  // own header. Anything smaller makes the subtraction for headerOffset wrap around.
  std::vector<uint8_t> bytes(size, filler);
  const uint8_t start[8] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  std::copy(start, start + 8, bytes.begin());
  // The header offset counts from byte 32, so a size of 100 gives 67, and 32 + 67 = 99 is the last
  // byte of the file.
  uint64_t headerSize = 1, headerOffset = size - 32 - 1;
  for (int i = 0; i < 8; ++i) bytes[12 + i] = (uint8_t)(headerOffset >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[20 + i] = (uint8_t)(headerSize >> (8 * i));
  // This CRC has to be stored before the next one is computed, because bytes 28 to 31 lie inside
  // the 20 bytes that the start header's CRC covers.
  uint32_t crc = Crc32Compute(&bytes[size - 1], 1);
  for (int i = 0; i < 4; ++i) bytes[28 + i] = (uint8_t)(crc >> (8 * i));
  crc = Crc32Compute(&bytes[12], 20);
  for (int i = 0; i < 4; ++i) bytes[8 + i] = (uint8_t)(crc >> (8 * i));
  return bytes;
}

// FakeArchive's bytes as a sparse file of size bytes: its start header, then zeros, the
// last of them its one-byte header.
void WriteSparseArchive(const std::string &path, uint64_t size) {
  std::vector<uint8_t> start = FakeArchive(64, 0);
  uint64_t headerOffset = size - 32 - 1;
  for (int i = 0; i < 8; ++i) start[12 + i] = (uint8_t)(headerOffset >> (8 * i));
  uint32_t crc = Crc32Compute(&start[12], 20);
  for (int i = 0; i < 4; ++i) start[8 + i] = (uint8_t)(crc >> (8 * i));
  start.resize(32);
  WriteBytes(path, start);
  ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0);
}

// The PE checksum written out the long way: every 16-bit word summed in 64 bits, the
// field itself as zero, the carries folded only at the end.
uint32_t ReferenceChecksum(std::vector<uint8_t> bytes, size_t field) {
  // The vector came in by value, so clearing the field here leaves the caller's bytes as they
  // were.
  for (size_t i = 0; i < 4; ++i) bytes[field + i] = 0;
  uint64_t sum = 0;
  // In a file of odd length the last byte counts as the low half of a word whose high half is
  // zero.
  for (size_t i = 0; i < bytes.size(); i += 2) sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The file length is added after the folding, so the result may exceed 16 bits.
  return (uint32_t)sum + (uint32_t)bytes.size();
}

class PackageWriter : public ::testing::Test {
protected:
  void SetUp() override {
    stub = scratch / "stub.exe";
    // The section that ends last in the file is the second of three in the table: 0x1600 + 0x300 =
    // 0x1900, while the third ends at 0x1600. Code that took the end of the last table entry would
    // find the wrong overlay start.
    WriteBytes(stub, CraftStubImage({{0x400, 0x1000}, {0x1600, 0x300}, {0x1400, 0x200}}, 0x1900));
  }
  // Each test gets a folder of its own, and the destructor removes it with what the test wrote
  // there.
  ScratchFolder scratch;
  std::string stub;
};

TEST_F(PackageWriter, HeaderMatchesTheSamplePackage) {
  uint8_t header[kPackageHeaderSize];
  // Both numbers are stored as 8 bytes, low byte first, behind the two letters: 64184626 is
  // 0x03D36132 and so appears as 32 61 D3 03 and four zeros.
  FormatPackageHeader(64184626, 64693698, header);
  const uint8_t expected[kPackageHeaderSize] = {0x51, 0x56, 0x32, 0x61, 0xD3, 0x03, 0, 0, 0, 0,
                                                0xC2, 0x25, 0xDB, 0x03, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(header, expected, sizeof header), 0);
}

// Payload sizes chosen so that every padding length from 0 to 7 occurs.
TEST_F(PackageWriter, LaysOutStubHeaderArchivesAndPadding) {
  const std::vector<uint8_t> stubImage = ReadBytes(stub);
  // With 100 bytes the data ends at 6400 + 18 + 100 + 77 = 6595, which needs 5 zeros to reach
  // 6600. One more payload byte needs 4, and so on round to 6, so eight sizes in a row meet the
  // eight remainders.
  for (size_t payloadSize = 100; payloadSize < 108; ++payloadSize) {
    SCOPED_TRACE("payload size " + std::to_string(payloadSize));
    std::vector<uint8_t> payload = FakeArchive(payloadSize, 0xAA), runtime = FakeArchive(77, 0xBB);
    WriteBytes(scratch / "payload.7z", payload);
    WriteBytes(scratch / "runtime.7z", runtime);
    std::string output = scratch / "out.exe", message;
    PackageLayout layout;
    ASSERT_EQ(WritePackage(stubImage, stub, scratch / "payload.7z", scratch / "runtime.7z", output, &layout, &message),
              0)
        << message;

    const uint32_t overlay = 0x1900;
    const uint64_t dataEnd = overlay + 18 + payloadSize + 77;
    EXPECT_EQ(layout.overlayStart, overlay);
    EXPECT_EQ(layout.payloadSize, payloadSize);
    EXPECT_EQ(layout.dataEnd, dataEnd);
    std::vector<uint8_t> package = ReadBytes(output);
    // The file is rounded up to a multiple of 8, while dataEnd in the layout and in the header
    // stays the unrounded end of the runtime archive.
    ASSERT_EQ(package.size(), (dataEnd + 7) / 8 * 8);
    EXPECT_EQ(layout.fileLength, package.size());
    // The image is copied as it is but for its checksum, which covers the whole file.
    const size_t checksumField = 0x80 + 24 + 64;
    std::vector<uint8_t> image(package.begin(), package.begin() + (long)stubImage.size());
    // The sum runs over the package, not the image alone, so it also proves that the checksum was
    // made after the archives and the padding were known.
    EXPECT_EQ(ReadLe32(&image[checksumField]), ReferenceChecksum(package, checksumField));
    EXPECT_EQ(layout.checksum, ReadLe32(&image[checksumField]));
    // The comparison with the stub works only because the crafted stub holds zero in this field.
    std::fill(image.begin() + checksumField, image.begin() + checksumField + 4, 0);
    EXPECT_EQ(image, stubImage);
    EXPECT_EQ(package[overlay], 'Q');
    EXPECT_EQ(package[overlay + 1], 'V');
    EXPECT_EQ(ReadLe64(&package[overlay + kPackageHeaderPayloadSizeOffset]), payloadSize);
    EXPECT_EQ(ReadLe64(&package[overlay + kPackageHeaderDataEndOffset]), dataEnd);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), package.begin() + overlay + 18));
    EXPECT_TRUE(std::equal(runtime.begin(), runtime.end(), package.begin() + overlay + 18 + payloadSize));
    for (size_t i = dataEnd; i < package.size(); ++i) EXPECT_EQ(package[i], 0) << "padding at " << i;

    struct stat info;
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // A finished write must leave no temporary file beside the output.
    EXPECT_FALSE(PathExists(output + ".tmp"));
  }
}

TEST_F(PackageWriter, RefusesWithoutTouchingTheOutput) {
  WriteBytes(scratch / "payload.7z", FakeArchive(64, 1));
  WriteBytes(scratch / "runtime.7z", FakeArchive(64, 2));
  // A payload archive that makes the package exactly 4 GiB: one byte too many for Windows.
  WriteSparseArchive(scratch / "huge.7z", (1ull << 32) - 0x1900 - kPackageHeaderSize - 64);
  WriteText(scratch / "notes.txt", "not an archive at all, but long enough to hold a 7z start header and a DOS header");
  std::string output = scratch / "out.exe";
  PackageLayout layout;
  std::string message;
  const std::vector<uint8_t> stubImage = ReadBytes(stub);
  ASSERT_EQ(WritePackage(stubImage, stub, scratch / "payload.7z", scratch / "runtime.7z", output, &layout, &message), 0);
  const std::vector<uint8_t> package = ReadBytes(output);

  std::vector<uint8_t> overlaid = ReadBytes(stub);
  overlaid.push_back(0);
  WriteBytes(scratch / "overlaid.exe", overlaid);
  struct {
    std::string stub, expectedText;
  } stubCases[] = {
      {output, "overlay"}, // a package is no stub
      {scratch / "overlaid.exe", "overlay"},
      {scratch / "notes.txt", "MZ"},
      {scratch / "missing.exe", "No such file"},
  };
  for (const auto &c : stubCases) {
    std::vector<uint8_t> image;
    uint32_t overlayStart = 1;
    EXPECT_NE(ReadStubFile(c.stub, &image, &overlayStart, &message), 0) << c.stub;
    EXPECT_NE(message.find(c.expectedText), std::string::npos) << message;
    EXPECT_NE(message.find(c.stub), std::string::npos) << message;
  }
  struct {
    std::vector<uint8_t> image;
    std::string payload, runtime, expectedText;
  } cases[] = {
      {overlaid, scratch / "payload.7z", scratch / "runtime.7z", "overlay"},
      {stubImage, scratch / "notes.txt", scratch / "runtime.7z", "not a 7z archive"},
      {stubImage, scratch / "payload.7z", scratch / "missing.7z", "No such file"},
      {stubImage, scratch / "huge.7z", scratch / "runtime.7z", "4294967296 bytes (the payload archive 4294960814), 4 GiB or more"},
  };
  for (const auto &c : cases) {
    EXPECT_NE(WritePackage(c.image, "the stub", c.payload, c.runtime, output, &layout, &message), 0) << c.payload;
    EXPECT_NE(message.find(c.expectedText), std::string::npos) << message;
    EXPECT_EQ(ReadBytes(output), package) << message;
    EXPECT_FALSE(PathExists(output + ".tmp"));
  }
}

// The checksum is computed piece by piece; pieces of odd length must not shift the words.
TEST(PeChecksumPieces, OddPiecesGiveTheSameSum) {
  // The odd length leaves a last byte without a partner, which the checksum must still count.
  std::vector<uint8_t> bytes(1001);
  // Neighbouring bytes differ (11, 48, 85 and so on), so a word put together with its halves
  // swapped changes the sum.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 37 + 11);
  // The field covers bytes 0x58 to 0x5B, that is 88 to 91. Pieces of 3 end at 90 and pieces of 7
  // at 91, so the field is also cut in the middle and its bytes must count as zero in both parts.
  const size_t field = 0x58;
  uint32_t expected = ReferenceChecksum(bytes, field);
  // The piece of 1000 leaves one byte for a second call, and 1001 hands over the whole buffer at
  // once.
  for (size_t piece : {1, 2, 3, 7, 64, 1000, 1001}) {
    PeChecksum checksum;
    PeChecksumStart(&checksum, field);
    for (size_t at = 0; at < bytes.size(); at += piece)
      PeChecksumAdd(&checksum, bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(PeChecksumFinish(&checksum), expected) << "pieces of " << piece;
  }
}

} // namespace

// archiveattributes_test.cpp: the attribute rewrite on 7zz-made archives and on bad headers.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crc32.h"
#include "packageformat.h"
#include "sevenzip/archiveattributes.h"
#include "testsupport.h"

namespace {

// One row of the parameter table. Its bytes go straight to RewriteHeaderAttributes with no start
// header or CRC around them, so a row is judged by its form alone and can be damaged without
// keeping a checksum in step.
struct HeaderCase {
  const char *name;
  std::vector<uint8_t> header;
  int expectedResult;
  std::vector<uint32_t> expectedAttributes; // the values after the rewrite, when it succeeds
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

// Hand-made headers with only a files info: kHeader, kFilesInfo, file count, properties.
class SevenZipAttributesHeaders : public ::testing::TestWithParam<HeaderCase> {};

// The rewrite works in place, so it gets a copy and the row itself stays at hand for comparison. A
// refusal has to leave the bytes alone even when the fault comes late: NoEndMarker holds a
// complete, valid 0x81A48020 before its missing last byte, so values may be written only after the
// whole header has been walked.
TEST_P(SevenZipAttributesHeaders, RewritesOrRefuses) {
  const HeaderCase &c = GetParam();
  std::vector<uint8_t> header = c.header;
  AttributeRewrite rewrite;
  ASSERT_EQ(RewriteHeaderAttributes(header.data(), header.size(), &rewrite), c.expectedResult);
  if (c.expectedResult != kSevenZipOk) {
    EXPECT_EQ(header, c.header) << "a refused header must stay as it was";
    return;
  }
  // Counts the values present, not the files: SomeDefined has three files but two values.
  ASSERT_EQ(rewrite.attributeCount, c.expectedAttributes.size());
  // The values are the last bytes before the two end markers.
  size_t first = header.size() - 2 - 4 * c.expectedAttributes.size();
  // In FileWithUnixMode the 13 bytes give 13 - 2 - 4 = 7, the place of the 0x20 that begins the
  // value. With no expected values the loop does not run.
  for (size_t i = 0; i < c.expectedAttributes.size(); ++i)
    EXPECT_EQ(ReadLe32(&header[first + 4 * i]), c.expectedAttributes[i]) << i;
}

// A value with bit 0x8000 set carries a unix mode in its upper half, and the rewrite leaves the
// Windows bits: 0x81A48020 (mode 0100644) becomes 0x20 and 0x41ED8010 becomes 0x10. 0x00020020
// lacks that bit and stays. For one file the property needs 1 + 1 + 4 = 6 bytes, so ValuesShort
// with 5 and ValuesLong with 10 are refused. HugeFolderCount states 2^63 - 1 folders, far more
// than the header has bytes for.
INSTANTIATE_TEST_SUITE_P(
    SevenZipAttributes, SevenZipAttributesHeaders,
    ::testing::Values(
        HeaderCase{"FileWithUnixMode", {0x01, 0x05, 0x01, 0x15, 0x06, 0x01, 0x00, 0x20, 0x80, 0xA4, 0x81, 0x00, 0x00},
                   kSevenZipOk, {0x20}},
        HeaderCase{"ReadOnlyFileAndFolder",
                   {0x01, 0x05, 0x02, 0x15, 0x0A, 0x01, 0x00, 0x21, 0x80, 0x24, 0x81, 0x10, 0x80, 0xED, 0x41, 0x00, 0x00},
                   kSevenZipOk, {0x21, 0x10}},
        // Three files, attributes for the first and third only (bits 101).
        HeaderCase{"SomeDefined",
                   {0x01, 0x05, 0x03, 0x15, 0x0B, 0x00, 0xA0, 0x00, 0x20, 0x80, 0xED, 0x81, 0x20, 0x00, 0x00, 0x00,
                    0x00, 0x00},
                   kSevenZipOk, {0x20, 0x20}},
        // Plain Windows values (no unix extension) are kept, high bits included.
        HeaderCase{"PlainValueKept", {0x01, 0x05, 0x01, 0x15, 0x06, 0x01, 0x00, 0x20, 0x00, 0x02, 0x00, 0x00, 0x00},
                   kSevenZipOk, {0x20020}},
        HeaderCase{"NoAttributes", {0x01, 0x05, 0x01, 0x00, 0x00}, kSevenZipOk, {}},
        HeaderCase{"Empty", {}, kSevenZipCorrupt, {}},
        HeaderCase{"EncodedHeader", {0x17, 0x06, 0x00, 0x01, 0x09, 0x10, 0x00}, kSevenZipEncodedHeader, {}},
        HeaderCase{"NotAHeader", {0x05, 0x00}, kSevenZipUnsupported, {}},
        HeaderCase{"AdditionalStreams", {0x01, 0x03, 0x00, 0x00}, kSevenZipUnsupported, {}},
        HeaderCase{"NoEndMarker", {0x01, 0x05, 0x01, 0x15, 0x06, 0x01, 0x00, 0x20, 0x80, 0xA4, 0x81, 0x00},
                   kSevenZipCorrupt, {}},
        HeaderCase{"BytesAfterEnd", {0x01, 0x05, 0x01, 0x00, 0x00, 0x00}, kSevenZipCorrupt, {}},
        HeaderCase{"PropertyRunsPastEnd", {0x01, 0x05, 0x01, 0x15, 0x40, 0x01, 0x00, 0x20, 0x80, 0xA4, 0x81, 0x00, 0x00},
                   kSevenZipCorrupt, {}},
        HeaderCase{"ValuesShort", {0x01, 0x05, 0x01, 0x15, 0x05, 0x01, 0x00, 0x20, 0x80, 0xA4, 0x00, 0x00},
                   kSevenZipCorrupt, {}},
        HeaderCase{"ValuesLong",
                   {0x01, 0x05, 0x01, 0x15, 0x0A, 0x01, 0x00, 0x20, 0x80, 0xA4, 0x81, 0x20, 0x80, 0xA4, 0x81, 0x00, 0x00},
                   kSevenZipCorrupt, {}},
        HeaderCase{"ExternalValues", {0x01, 0x05, 0x01, 0x15, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00}, kSevenZipUnsupported,
                   {}},
        HeaderCase{"TwoAttributeProperties",
                   {0x01, 0x05, 0x01, 0x15, 0x06, 0x01, 0x00, 0x20, 0x80, 0xA4, 0x81, 0x15, 0x06, 0x01, 0x00, 0x20, 0x80,
                    0xA4, 0x81, 0x00, 0x00},
                   kSevenZipCorrupt, {}},
        // 2^56 files, all defined: the values cannot be there, and nothing huge is allocated.
        HeaderCase{"HugeFileCount",
                   {0x01, 0x05, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x15, 0x06, 0x01, 0x00, 0x20, 0x80, 0xA4, 0x81, 0x00,
                    0x00},
                   kSevenZipCorrupt, {}},
        HeaderCase{"HugeFolderCount", {0x01, 0x04, 0x07, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
                   kSevenZipCorrupt, {}}),
    [](const ::testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

// A real archive from 7zz, made the way the payload archive is made.
class SevenZipAttributes : public ::testing::Test {
protected:
  // Makes five entries, one folder and four files, and the tests count on that number. An ASSERT
  // that fails here keeps the test body from running.
  void SetUp() override {
    std::string folder = scratch / "Varnelpkg";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteText(folder + "/Varnelsetup.msi", std::string(3000, 'm'));
    WriteText(folder + "/Data1.cab", "cabinet");
    WriteText(folder + "/readonly.txt", "read only");
    WriteText(folder + "/empty.txt", "");
    ASSERT_EQ(chmod((folder + "/readonly.txt").c_str(), 0444), 0);
    archive = scratch / "test.7z";
    std::string output;
    // The header is kept uncompressed with -mhc=off, since the rewrite refuses an encoded one. The
    // cd makes the stored paths begin at Varnelpkg. The paths stand in single quotes for the
    // shell, so the scratch path must not hold one.
    ASSERT_EQ(RunProgram("sh", {"-c", "cd '" + scratch.path + "' && 7zz a -t7z -m0=LZMA2 -mf=off -ms=on -mhc=off '" +
                                          archive + "' Varnelpkg"},
                         &output),
              0)
        << output;
  }

  ScratchFolder scratch;
  std::string archive;
};

TEST_F(SevenZipAttributes, RealArchiveGetsWindowsAttributes) {
  AttributeRewrite rewrite;
  int systemError = 0;
  ASSERT_EQ(RewriteArchiveFileAttributes(archive.c_str(), &rewrite, &systemError), kSevenZipOk);
  // All five change because 7zz on a unix system adds the mode to the values, the folder's
  // included.
  EXPECT_EQ(rewrite.fileCount, 5u);
  EXPECT_EQ(rewrite.attributeCount, 5u);
  EXPECT_EQ(rewrite.changedCount, 5u);

  std::string output;
  // 7zz checks the CRC of the header and that of the start header, so this fails if the rewrite
  // changes values without storing both anew.
  EXPECT_EQ(RunSevenZipCommand({"t", archive}, &output), 0) << output;
  EXPECT_NE(output.find("Everything is Ok"), std::string::npos) << output;
  std::vector<ListedEntry> entries = ListArchive(archive);
  ASSERT_EQ(entries.size(), 5u);
  for (const ListedEntry &entry : entries) {
    std::string path = entry.Get("Path");
    std::string expected = path == "Varnelpkg" ? "D" : path == "Varnelpkg/readonly.txt" ? "RA" : "A";
    EXPECT_EQ(entry.Get("Attributes"), expected) << path;
  }

  // A second run finds nothing more to change and leaves a sound archive.
  ASSERT_EQ(RewriteArchiveFileAttributes(archive.c_str(), &rewrite, &systemError), kSevenZipOk);
  EXPECT_EQ(rewrite.changedCount, 0u);
  EXPECT_EQ(RunSevenZipCommand({"t", archive}, &output), 0) << output;
}

// Leaving out -mhc=off makes 7zz compress the header, which then begins with 0x17 in place of
// 0x01. The file is compared whole before and after, so a refusal may not write anything.
TEST_F(SevenZipAttributes, CompressedHeaderIsRefused) {
  std::string packed = scratch / "packed.7z", output;
  ASSERT_EQ(RunProgram("sh", {"-c", "cd '" + scratch.path + "' && 7zz a -t7z '" + packed + "' Varnelpkg"}, &output), 0);
  std::vector<uint8_t> before = ReadBytes(packed);
  AttributeRewrite rewrite;
  int systemError = 0;
  EXPECT_EQ(RewriteArchiveFileAttributes(packed.c_str(), &rewrite, &systemError), kSevenZipEncodedHeader);
  EXPECT_EQ(ReadBytes(packed), before);
}

// Writes the low byte first: 0x12345678 with size 4 gives 78 56 34 12. The size may be at most 8,
// as a shift by 64 bits is undefined.
static void StoreLe(uint8_t *bytes, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

// Gives the start header the CRCs of a (damaged) next header, so the damage reaches the walk.
static void SealArchive(std::vector<uint8_t> *image, uint64_t headerOffset, uint64_t headerSize) {
  uint8_t *start = image->data();
  // The offset is stored relative to the end of the 32-byte start header, so a header right behind
  // it is stored as 0.
  StoreLe(start + 12, headerOffset - 32, 8);
  StoreLe(start + 20, headerSize, 8);
  StoreLe(start + 28, Crc32Compute(image->data() + headerOffset, (size_t)headerSize), 4);
  // Has to come last: these 20 bytes include the offset, the size and the header CRC that were
  // just stored.
  StoreLe(start + 8, Crc32Compute(start + 12, 20), 4);
}

TEST_F(SevenZipAttributes, StartHeaderDamageIsRefused) {
  const std::vector<uint8_t> image = ReadBytes(archive);
  struct {
    const char *name;
    size_t offset;
    uint8_t value;
    int expected;
  } cases[] = {{"signature", 2, 0xFF, kSevenZipNoSignature},
               {"major version", 6, 0x01, kSevenZipBadVersion},
               {"start header CRC", 8, 0x55, kSevenZipStartHeaderCrc},
               {"next header CRC", 28, 0x55, kSevenZipHeaderCrc}};
  for (const auto &c : cases) {
    std::vector<uint8_t> damaged = image;
    damaged[c.offset] ^= c.value;
    // The header CRC at 28 lies within the 20 bytes that the start header CRC covers. Without a
    // new CRC at 8 the check would stop there with kSevenZipStartHeaderCrc and never compare the
    // header itself.
    if (c.offset == 28) StoreLe(damaged.data() + 8, Crc32Compute(damaged.data() + 12, 20), 4);
    AttributeRewrite rewrite;
    EXPECT_EQ(RewriteArchiveImageAttributes(damaged.data(), damaged.size(), &rewrite), c.expected) << c.name;
  }
  uint64_t headerOffset = 0, headerSize = 0;
  ASSERT_EQ(ReadStartHeader(image.data(), image.size(), &headerOffset, &headerSize), kSevenZipOk);
  // The header is the last thing in the file, so one byte less puts its stated end outside the
  // image.
  std::vector<uint8_t> cut(image.begin(), image.end() - 1);
  AttributeRewrite rewrite;
  EXPECT_EQ(RewriteArchiveImageAttributes(cut.data(), cut.size(), &rewrite), kSevenZipHeaderOutside);
  std::vector<uint8_t> empty = image;
  // Offset 0 and size 0 with fitting CRCs, so nothing is left to object to but the missing header.
  SealArchive(&empty, 32, 0);
  EXPECT_EQ(RewriteArchiveImageAttributes(empty.data(), empty.size(), &rewrite), kSevenZipNoHeader);
}

// Every shortened header and every single damaged byte of a real header is either
// understood or refused; the sanitizers catch any read past the header.
TEST_F(SevenZipAttributes, DamagedRealHeadersNeverReadPastTheirEnd) {
  const std::vector<uint8_t> image = ReadBytes(archive);
  uint64_t headerOffset = 0, headerSize = 0;
  ASSERT_EQ(ReadStartHeader(image.data(), image.size(), &headerOffset, &headerSize), kSevenZipOk);
  // Starts at 1, as the empty header has its own row above. Each shorter form lacks at least the
  // last end marker, so not one of them may succeed.
  for (uint64_t size = 1; size < headerSize; ++size) {
    // An exact copy of the shortened header, so the sanitizer sees its real end.
    std::vector<uint8_t> header(image.begin() + (long)headerOffset, image.begin() + (long)(headerOffset + size));
    AttributeRewrite rewrite;
    EXPECT_NE(RewriteHeaderAttributes(header.data(), header.size(), &rewrite), kSevenZipOk) << "size " << size;
  }
  int understood = 0;
  for (uint64_t i = 0; i < headerSize; ++i) {
    // Lowest bit, highest bit and all bits: an id 0x05 becomes 0x04, 0x85 and 0xFA.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> header(image.begin() + (long)headerOffset, image.begin() + (long)(headerOffset + headerSize));
      header[(size_t)i] ^= flip;
      AttributeRewrite rewrite;
      if (RewriteHeaderAttributes(header.data(), header.size(), &rewrite) == kSevenZipOk) ++understood;
    }
  }
  EXPECT_GT(understood, 0); // names, times and sizes can change without breaking the form
}

} // namespace

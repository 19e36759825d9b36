// headerpacking_test.cpp: the plain header 7zz writes, compressed afterwards, read back by
// 7zz and by the stub's reader.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sevenzip/archiveattributes.h"
#include "sevenzip/headerpacking.h"
#include "packageformat.h"
#include "verify/packagereader.h"
#include "testsupport.h"

namespace {

// Makes real archives with 7zz for the tests, which then compress the header in place and compare
// the file before and after.
class HeaderPackingTest : public ::testing::Test {
protected:
  // An archive of files files with a plain header (as qvpack has 7zz write it).
  std::string MakePlainArchive(int files) {
    std::string folder = scratch / "in", archive = scratch / "plain.7z", output;
    // Both must go first: 7zz's "a" command adds to an archive that exists, and mkdir fails on a
    // folder that does.
    RemoveTree(folder);
    RemoveTree(archive);
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    // Lengths run from 1 to 7 and letters from a to z, so contents and checksums vary: file 27
    // holds seven times "b". The long, similar names make a header that compresses well.
    for (int i = 0; i < files; ++i)
      WriteText(folder + "/entry-with-a-long-name-" + std::to_string(i) + ".txt", std::string(i % 7 + 1, 'a' + i % 26));
    // Changing into the folder keeps the scratch path out of the entry names.
    EXPECT_EQ(RunProgram("sh", {"-c", "cd '" + folder + "' && 7zz a -t7z -mhc=off -bd '" + archive + "' ."}, &output), 0)
        << output;
    return archive;
  }

  ScratchFolder scratch;
};

std::vector<std::string> EntryNames(const std::string &archive) {
  std::vector<std::string> names;
  // The CRC goes along with the name, so a header that assigns contents to the wrong entries is
  // noticed too.
  for (const ListedEntry &entry : ListArchive(archive)) names.push_back(entry.Get("Path") + " " + entry.Get("CRC"));
  return names;
}

TEST_F(HeaderPackingTest, CompressedHeaderReadsBackTheSame) {
  std::string archive = MakePlainArchive(300);
  std::vector<std::string> before = EntryNames(archive);
  ASSERT_EQ(before.size(), 300u);
  uint64_t plainLength = ReadBytes(archive).size();

  HeaderPacking packing;
  int systemError = 0;
  ASSERT_EQ(PackArchiveFileHeader(archive.c_str(), &packing, &systemError), kSevenZipOk);
  EXPECT_TRUE(packing.compressed);
  EXPECT_LT(packing.storedSize * 4, packing.plainSize) << "300 similar names compress well";
  std::vector<uint8_t> bytes = ReadBytes(archive);
  // Only the header may change size; the packed data in front of it stays.
  EXPECT_EQ(bytes.size(), plainLength - packing.plainSize + packing.storedSize);
  uint64_t headerOffset = 0, headerSize = 0;
  ASSERT_EQ(ReadStartHeader(bytes.data(), bytes.size(), &headerOffset, &headerSize), kSevenZipOk);
  // The start header must point to the new header, which ends exactly where the file ends.
  EXPECT_EQ(headerOffset + headerSize, bytes.size());
  EXPECT_EQ(bytes[headerOffset], 0x17) << "the next header is the encoded-header record";

  std::string output;
  EXPECT_EQ(RunSevenZipCommand({"t", archive}, &output), 0) << output;
  EXPECT_EQ(EntryNames(archive), before);
  ArchiveInfo info;
  std::string message;
  // The stub's reader is a second, separate check: 7zz accepting the file does not show that the
  // stub can read it.
  ASSERT_EQ(ReadPackageArchive(archive, 0, &info, &message), 0) << message;
  EXPECT_EQ(info.entries.size(), 300u);
  EXPECT_EQ(info.physicalSize, bytes.size());
  EXPECT_EQ(DecodePackageArchive(archive, info, false, &message), 0) << message;

  // Once compressed, the header is no longer one to rewrite or compress again.
  EXPECT_EQ(PackArchiveFileHeader(archive.c_str(), &packing, &systemError), kSevenZipEncodedHeader);
  // The refused second call must not have touched the file.
  EXPECT_EQ(ReadBytes(archive), bytes);
}

TEST_F(HeaderPackingTest, SmallHeaderStaysPlain) {
  std::string archive = MakePlainArchive(1);
  std::vector<uint8_t> before = ReadBytes(archive);
  HeaderPacking packing;
  int systemError = 0;
  // Leaving the header plain is a success, told apart by compressed alone.
  ASSERT_EQ(PackArchiveFileHeader(archive.c_str(), &packing, &systemError), kSevenZipOk);
  EXPECT_FALSE(packing.compressed);
  EXPECT_EQ(ReadBytes(archive), before);
}

// A header that does not check out, or bytes behind it, leave the file as it was.
TEST_F(HeaderPackingTest, DoubtfulArchivesAreLeftAlone) {
  struct Damage {
    const char *name;
    int expected;
    void (*apply)(std::vector<uint8_t> *bytes);
  };
  // The header ends the file, so the third byte from the end is in it. Byte 14 belongs to the
  // start header's offset field, which its checksum covers.
  const Damage damages[] = {
      {"header byte changed", kSevenZipHeaderCrc, [](std::vector<uint8_t> *b) { (*b)[b->size() - 3] ^= 0x40; }},
      {"bytes behind the header", kSevenZipUnsupported, [](std::vector<uint8_t> *b) { b->push_back(0); }},
      {"start header changed", kSevenZipStartHeaderCrc, [](std::vector<uint8_t> *b) { (*b)[14] ^= 1; }},
  };
  std::string plain = MakePlainArchive(300);
  std::vector<uint8_t> original = ReadBytes(plain);
  for (const Damage &damage : damages) {
    // Each damage gets a new copy, so they don't add up.
    std::vector<uint8_t> bytes = original;
    damage.apply(&bytes);
    std::string path = scratch / "damaged.7z";
    WriteBytes(path, bytes);
    HeaderPacking packing;
    int systemError = 0;
    EXPECT_EQ(PackArchiveFileHeader(path.c_str(), &packing, &systemError), damage.expected) << damage.name;
    EXPECT_EQ(ReadBytes(path), bytes) << damage.name;
  }
}

} // namespace

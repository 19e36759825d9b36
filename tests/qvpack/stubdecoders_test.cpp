// stubdecoders_test.cpp: verify decodes with the stub's own block decoders: threads over
// the parts of an LZMA2 block, a stretch streamed through its window, filters, BCJ2
// through the reader; a damaged late part is found and named by its entry.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>

#include "verify/packagereader.h"
#include "verify/stubdecoders.h"
#include "testsupport.h"

namespace {

struct DecoderCase {
  const char *what;
  const char *switches; // 7zz's, for the one block
  bool threads;         // the stub's threads split the block into parts
  const char *damaged;  // the entry a damaged byte near the packed end is found in
};

// Text of words, so that it compresses like text but not to nothing.
std::string Words(size_t size, unsigned seed) {
  static const char *kWords[] = {"archive ", "block ", "window ", "thread ", "part ", "filter ", "entry ",
                                 "package ", "stub ", "decoder ", "byte ", "crc "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += kWords[random() % 12];
  text.resize(size);
  return text;
}

class StubDecodersTest : public ::testing::TestWithParam<DecoderCase> {
protected:
  // Four files of 1.5 MiB each in one block, so that files cross the block's parts.
  std::string MakeArchive(const char *switches) {
    std::string folder = scratch / "in", archive = scratch / "payload.7z", output;
    RemoveTree(folder);
    RemoveTree(archive);
    RunProgram("mkdir", {"-p", folder}, &output);
    for (int i = 0; i < 4; ++i) WriteText(folder + "/file" + std::to_string(i) + ".txt", Words(3 << 19, i));
    EXPECT_EQ(RunProgram("sh", {"-c", "cd '" + folder + "' && 7zz a -t7z -bd " + switches + " '" + archive +
                                          "' file0.txt file1.txt file2.txt file3.txt"},
                         &output),
              0)
        << output;
    return archive;
  }

  ScratchFolder scratch;
};

// Sound, the block decodes; with a byte damaged in its last part, the entry there is the
// first refused (the reader decodes a BCJ2 block whole for its first entry).
TEST_P(StubDecodersTest, SoundBlockDecodesAndDamageInItsLastPartIsNamed) {
  const DecoderCase &c = GetParam();
  std::string archive = MakeArchive(c.switches), message;
  ArchiveInfo info;
  ASSERT_EQ(ReadPackageArchive(archive, 0, &info, &message), 0) << message;
  ASSERT_EQ(info.blocks, 1u);
  uint32_t parts = StubBlockParts(archive, 0, 0);
  if (c.threads) EXPECT_GT(parts, 2u) << "the fixture reaches the threads";
  else EXPECT_LE(parts, 1u);
  EXPECT_EQ(DecodePackageArchive(archive, info, false, &message), 0) << message;

  // A byte of the packed data a little before its end: the last part, the last file.
  std::vector<uint8_t> bytes = ReadBytes(archive);
  uint64_t packedEnd = 32;
  std::string output;
  ASSERT_EQ(RunSevenZipCommand({"l", "-slt", archive}, &output), 0);
  size_t at = output.find("Packed Size = ");
  ASSERT_NE(at, std::string::npos);
  for (size_t next = at; (next = output.find("Packed Size = ", next)) != std::string::npos; next += 14)
    packedEnd += strtoull(output.c_str() + next + 14, nullptr, 10);
  bytes[packedEnd - 2000] ^= 0x55;
  WriteBytes(archive, bytes);
  ASSERT_EQ(ReadPackageArchive(archive, 0, &info, &message), 0) << message;
  EXPECT_NE(DecodePackageArchive(archive, info, false, &message), 0);
  EXPECT_NE(message.find(std::string("entry \"") + c.damaged + "\": "), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, StubDecodersTest,
    ::testing::Values(DecoderCase{"LZMA2 parts", "-m0=LZMA2:d=256k:c=1m -mmt=4", true, "file3.txt"},
                      DecoderCase{"BCJ over LZMA2 parts", "-mf=BCJ -m0=LZMA2:d=256k:c=1m -mmt=4", true, "file3.txt"},
                      DecoderCase{"Delta over LZMA2 parts", "-m0=Delta:2 -m1=LZMA2:d=256k:c=1m -mmt=4", true, "file3.txt"},
                      DecoderCase{"LZMA streamed", "-m0=LZMA:d=256k -mmt=1", false, "file3.txt"},
                      DecoderCase{"ARM64 over LZMA streamed", "-m0=ARM64 -m1=LZMA:d=256k -mmt=1", false, "file3.txt"},
                      DecoderCase{"BCJ2 through the reader", "-mf=BCJ2 -m0=LZMA:d=256k -mmt=1", false, "file0.txt"}),
    [](const ::testing::TestParamInfo<DecoderCase> &info) {
      std::string name;
      for (const char *p = info.param.what; *p != 0; ++p)
        if (isalnum((unsigned char)*p)) name += *p;
      return name;
    });

} // namespace

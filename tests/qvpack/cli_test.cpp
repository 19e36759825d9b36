// cli_test.cpp: the qvpack command: defaults beside the executable, usage and input errors.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archives.h"
#include "packageformat.h"
#include "pefile.h"
#include "testsupport.h"

namespace {

// A folder laid out like the build's bin folder: qvpack, qvstub.exe, QVCore.dll, runtime/.
class Cli : public ::testing::Test {
protected:
  void SetUp() override {
    bin = scratch / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    qvpack = bin + "/qvpack";
    std::string output;
    ASSERT_EQ(RunProgram("cp", {QVPACK_EXECUTABLE, qvpack}, &output), 0) << output;
    WriteBytes(bin + "/qvstub.exe", CraftStubImage({{0x400, 0x800}}, 0xC00));
    WriteText(bin + "/QVCore.dll", std::string(5000, 'c'));
    ASSERT_EQ(mkdir((bin + "/runtime").c_str(), 0755), 0);
    for (const char *name : kRuntimeDataFiles) WriteText(bin + "/runtime/" + name, name);
    payload = scratch / "payload";
    ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((payload + "/Varnelpkg").c_str(), 0755), 0);
    WriteText(payload + "/Varnelpkg/Varnelsetup.msi", "msi");
    WriteText(payload + "/Varnelpkg/Data1.cab", "cab");
  }

  int Run(const std::vector<std::string> &arguments) { return RunProgram(qvpack, arguments, &out, &err); }

  ScratchFolder scratch;
  std::string bin, qvpack, payload, out, err;
};

TEST_F(Cli, BuildsWithTheFilesBesideItself) {
  std::string package = scratch / "Varnel.exe";
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package}), 0) << err;
  std::vector<uint8_t> bytes = ReadBytes(package);
  ASSERT_GT(bytes.size(), 0xC00u + 18);
  EXPECT_EQ(bytes[0xC00], 'Q');
  uint64_t payloadSize = ReadLe64(&bytes[0xC00 + 2]), dataEnd = ReadLe64(&bytes[0xC00 + 10]);
  EXPECT_EQ(bytes.size(), (dataEnd + 7) / 8 * 8);
  std::vector<uint8_t> runtime(bytes.begin() + 0xC00 + 18 + (long)payloadSize, bytes.begin() + (long)dataEnd);
  WriteBytes(scratch / "runtime.7z", runtime);
  std::vector<ListedEntry> entries = ListArchive(scratch / "runtime.7z");
  EXPECT_EQ(entries.size(), 7u);
  EXPECT_NE(out.find("wrote " + package), std::string::npos) << out;
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
  std::vector<std::vector<std::string>> cases = {
      {},
      {"pack"},
      {"build"},
      {"build", "--payload", payload},
      {"build", "-o", scratch / "x.exe"},
      {"build", "--payload", payload, "-o"},
      {"build", "--payload", payload, "-o", scratch / "x.exe", "--title", "X"},
      {"build", "--payload=", "-o", scratch / "x.exe"},
      {"build", "--payload", payload, "-o", scratch / "x.exe", "--level", "max"},
      {"build", "--payload", payload, "-o", scratch / "x.exe", "--level", "Best"},
      {"build", "--payload", payload, "-o", scratch / "x.exe", "--level="},
  };
  for (const auto &arguments : cases) {
    std::string shown;
    for (const std::string &a : arguments) shown += a + " ";
    EXPECT_EQ(Run(arguments), 2) << shown;
    EXPECT_NE(err.find("usage: qvpack build"), std::string::npos) << shown << err;
    EXPECT_FALSE(PathExists(scratch / "x.exe"));
  }
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.find("usage: qvpack build"), std::string::npos);
}

TEST_F(Cli, InputErrorsNameTheFile) {
  std::string package = scratch / "out.exe";
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package}), 0) << err;
  std::vector<uint8_t> overlaid = ReadBytes(bin + "/qvstub.exe");
  overlaid.resize(overlaid.size() + 8, 0);
  WriteBytes(scratch / "signed.exe", overlaid);
  ASSERT_EQ(unlink((bin + "/runtime/qvheader.bmp").c_str()), 0);

  struct {
    std::vector<std::string> extra;
    std::string named;
  } cases[] = {
      {{"--stub", package}, package}, // a package already has an overlay
      {{"--stub", scratch / "signed.exe"}, scratch / "signed.exe"},
      {{"--stub", scratch / "missing.exe"}, scratch / "missing.exe"},
      {{"--core", scratch / "missing.dll"}, scratch / "missing.dll"},
      {{}, bin + "/runtime/qvheader.bmp"},
      {{"--data", scratch / "data"}, scratch / "data"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> arguments = {"build", "--payload", payload, "-o", scratch / "new.exe"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(arguments), 1) << c.named;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_FALSE(PathExists(scratch / "new.exe")) << c.named;
    EXPECT_FALSE(PathExists(scratch / "new.exe.tmp")) << c.named;
  }
  EXPECT_EQ(Run({"build", "--payload", scratch / "nowhere", "-o", scratch / "new.exe"}), 1);
  EXPECT_NE(err.find(scratch / "nowhere"), std::string::npos) << err;
}

// Where the LZMA2 stream at data starts a part with a fresh dictionary (control byte 1,
// or an LZMA chunk of 0xE0 and up), as offsets into the unpacked bytes.
std::vector<uint64_t> Lzma2DictionaryResets(const uint8_t *data, size_t size) {
  std::vector<uint64_t> resets;
  uint64_t unpacked = 0;
  size_t at = 0;
  while (at < size && data[at] != 0) {
    uint8_t control = data[at];
    if (control == 1 || control == 2) {
      if (at + 3 > size) break;
      if (control == 1) resets.push_back(unpacked);
      size_t length = ((size_t)data[at + 1] << 8 | data[at + 2]) + 1;
      unpacked += length;
      at += 3 + length;
    } else if (control >= 0x80) {
      if (at + 5 > size) break;
      if (control >= 0xE0) resets.push_back(unpacked);
      unpacked += ((uint64_t)(control & 0x1F) << 16 | (uint64_t)data[at + 1] << 8 | data[at + 2]) + 1;
      at += 5 + ((size_t)data[at + 3] << 8 | data[at + 4]) + 1 + (control >= 0xC0 ? 1 : 0);
    } else {
      ADD_FAILURE() << "not an LZMA2 control byte: " << (int)control << " at " << at;
      break;
    }
  }
  return resets;
}

// 7zz sees one processor under taskset and all of them without: the packages must not
// differ, and the payload's LZMA2 stream keeps the parts the stub decodes side by side.
// 144 MiB at the fast level, so that it has two parts (and 7zz, left to itself, would have
// cut the stream by the processors it saw: none on one, 16 MiB parts on many).
TEST_F(Cli, OneProcessorOrAllGiveTheSamePackage) {
  std::string big = scratch / "big";
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  uint32_t state = 12345;
  for (int file = 0; file < 3; ++file) {
    std::string text;
    text.reserve(48u << 20);
    while (text.size() < (48u << 20)) {
      state = state * 1103515245u + 12345u;
      text += "record " + std::to_string(state >> 20) + (state & 0x100 ? " ok\n" : " retried\n");
    }
    WriteText(big + "/log" + std::to_string(file) + ".txt", text);
  }
  std::string one = scratch / "one.exe", all = scratch / "all.exe";
  ASSERT_EQ(RunProgram("taskset", {"-c", "0", qvpack, "build", "--level", "fast", "--payload", big, "-o", one}, &out,
                       &err),
            0)
      << err;
  ASSERT_EQ(Run({"build", "--level", "fast", "--payload", big, "-o", all}), 0) << err;
  std::vector<uint8_t> bytes = ReadBytes(one);
  EXPECT_TRUE(bytes == ReadBytes(all)) << "the packages differ";

  const size_t payloadStart = 0xC00 + 18;
  ASSERT_GT(bytes.size(), payloadStart + 32);
  size_t payloadSize = (size_t)ReadLe64(&bytes[0xC00 + 2]);
  ASSERT_LE(payloadStart + payloadSize, bytes.size());
  std::vector<uint64_t> resets = Lzma2DictionaryResets(&bytes[payloadStart + 32], payloadSize - 32);
  EXPECT_EQ(resets, (std::vector<uint64_t>{0, 128u << 20}));
}

} // namespace

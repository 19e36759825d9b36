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
    // The defaults are looked for beside the running executable, so the tests run a copy in the
    // scratch folder, where the neighbouring files can be crafted and removed freely.
    ASSERT_EQ(RunProgram("cp", {QVPACK_EXECUTABLE, qvpack}, &output), 0) << output;
    // The one section starts at 0x400 and is 0x800 long, so it ends at 0xC00, which is where the
    // next test expects the package header.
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

  // Both output streams go to the same two members on each call, so check out and err before the
  // next Run.
  int Run(const std::vector<std::string> &arguments) { return RunProgram(qvpack, arguments, &out, &err); }

  ScratchFolder scratch;
  std::string bin, qvpack, payload, out, err;
};

TEST_F(Cli, BuildsWithTheFilesBesideItself) {
  std::string package = scratch / "Varnel.exe";
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package}), 0) << err;
  std::vector<uint8_t> bytes = ReadBytes(package);
  // This has to be fatal: the header reads below index up to 0xC00 + 17 without another check.
  ASSERT_GT(bytes.size(), 0xC00u + 18);
  EXPECT_EQ(bytes[0xC00], 'Q');
  // The header is 18 bytes: two bytes beginning with 'Q', the payload size at 2 and the data end
  // at 10, each eight bytes long.
  uint64_t payloadSize = ReadLe64(&bytes[0xC00 + 2]), dataEnd = ReadLe64(&bytes[0xC00 + 10]);
  // The file is padded to a multiple of 8. A data end of 3075 would give (3075 + 7) / 8 = 385,
  // times 8 is 3080.
  EXPECT_EQ(bytes.size(), (dataEnd + 7) / 8 * 8);
  // The runtime archive follows the payload archive directly. The payload size leaves out the
  // header, hence the 18, while the data end is an offset from the start of the file and leaves
  // out the padding.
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
  // This build needs the complete runtime folder, so it must run before qvheader.bmp is removed
  // below.
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package}), 0) << err;
  std::vector<uint8_t> overlaid = ReadBytes(bin + "/qvstub.exe");
  overlaid.resize(overlaid.size() + 8, 0);
  WriteBytes(scratch / "signed.exe", overlaid);
  // The file stays missing for the rest of the test. The case without extra arguments depends on
  // that, and the --stub and --core cases must name their own file in spite of it.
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
    // Exit code 1 marks bad input, as opposed to 2 for a bad command line.
    EXPECT_EQ(Run(arguments), 1) << c.named;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_FALSE(PathExists(scratch / "new.exe")) << c.named;
    EXPECT_FALSE(PathExists(scratch / "new.exe.tmp")) << c.named;
  }
  EXPECT_EQ(Run({"build", "--payload", scratch / "nowhere", "-o", scratch / "new.exe"}), 1);
  EXPECT_NE(err.find(scratch / "nowhere"), std::string::npos) << err;
}

} // namespace

// authoring_test.cpp: qvpack build with a package's own names and icon, inspect and
// verify, the refusals that leave nothing behind, and reproducible output. The stub is
// the crafted one with resources; the Windows tree checks the real stub under Wine.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "sevenzip/archives.h"
#include "host/bytebuffer.h"
#include "packageformat.h"
#include "testsupport.h"

namespace {

// Low byte first, so 0x0102 becomes 02 01 and six zero bytes. The tests use it to overwrite
// PayloadSize and DataEnd in the package header.
void StoreLe64(uint8_t *bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

class Authoring : public ::testing::Test {
protected:
  void SetUp() override {
    unsetenv("SOURCE_DATE_EPOCH");
    bin = scratch / "bin";
    payload = scratch / "payload";
    WritePackerFolder(bin, payload, &qvpack);
    WriteBytes(scratch / "app.ico", CraftIcon());
    package = scratch / "Product-7-setup.exe";
  }
  void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }

  // Gives the exit status: 0 for success, 1 for a refused input or a faulty package, 2 for a usage
  // error. What the program printed is kept in out and err for the checks that follow.
  int Run(const std::vector<std::string> &arguments) { return RunProgram(qvpack, arguments, &out, &err); }

  std::vector<std::string> Own(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"build",     "--payload", payload,      "--title", "Prödukt 7",
                                          "--version", "7.1.0.12",  "--maker",    "Maker",   "-o",
                                          package};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  ScratchFolder scratch;
  std::string bin, qvpack, payload, package, out, err;
};

TEST_F(Authoring, BuildsAPackageOfItsOwnThatInspectAndVerifyRead) {
  ASSERT_EQ(Run(Own({"--icon", scratch / "app.ico"})), 0) << err;
  ASSERT_EQ(Run({"verify", package}), 0) << err;
  EXPECT_NE(out.find("sound: payload 3 entries, runtime 7 entries, every CRC checked, unsigned"), std::string::npos)
      << out;
  ASSERT_EQ(Run({"inspect", package}), 0) << err;
  // No launch file was given: the one shown is the payload's only .msi file, written with a
  // backslash.
  for (const char *expected :
       {"title            \"Prödukt 7\"", "version          \"7.1.0.12\" (manifest 7.1.0.12)",
        "destination      \"Prödukt 7\"", "launch           \"Pkg\\Product.msi\"", "icon images      2",
        "header           magic \"QV\", PayloadSize ", "payload archive at ", "1 block, 3 entries",
        "  D      ", "Pkg/Data1.cab", "runtime archive at ", "BCJ2 LZMA:", "QVCore.dll", "signature        none",
        "(the file's own)"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
}

TEST_F(Authoring, DestinationAndLaunchDefaults) {
  // The cases share one payload, and each overwrites the package of the one before. TwoMsi has to
  // stay last, because its Other.msi remains and would take the default launch away from a case
  // after it. Given shows that names are matched without regard to case and stored in the
  // payload's spelling: pkg/data1.CAB becomes Pkg\Data1.cab.
  struct {
    const char *name;
    std::function<void()> prepare;
    std::vector<std::string> extra;
    const char *destination, *launch;
  } cases[] = {
      {"OnlyMsi", [] {}, {}, "\"Prödukt 7\"", "\"Pkg\\Product.msi\""},
      {"Given", [] {}, {"--dest-folder", "Maker/Product", "--launch", "pkg/data1.CAB"}, "\"Maker\\Product\"",
       "\"Pkg\\Data1.cab\""},
      {"NoLaunch", [] {}, {"--no-launch"}, "\"Prödukt 7\"", "nothing"},
      {"TwoMsi", [&] { WriteText(payload + "/Other.msi", "msi"); }, {}, "\"Prödukt 7\"", "nothing"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    ASSERT_EQ(Run(Own(c.extra)), 0) << err;
    // Two candidates are no error: the build succeeds without a launch file and mentions them on
    // the error output.
    if (std::string(c.name) == "TwoMsi") {
      EXPECT_NE(err.find("2 .msi files"), std::string::npos) << err;
    }
    ASSERT_EQ(Run({"inspect", package}), 0) << err;
    EXPECT_NE(out.find(std::string("destination      ") + c.destination), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("launch           ") + c.launch), std::string::npos) << out;
  }
}

TEST_F(Authoring, RefusalsSayWhatToFixAndWriteNothing) {
  std::string longTitle(260, 'T');
  struct {
    const char *name;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    const char *expected;
  } cases[] = {
      {"IconNotAnIcon", [&] { WriteText(scratch / "x.ico", "GIF89a"); }, Own({"--icon", scratch / "x.ico"}),
       "not a usable icon file"},
      {"IconMissing", [] {}, Own({"--icon", scratch / "none.ico"}), "none.ico: cannot open the icon"},
      {"TitleTooLong", [] {}, Own({"--title", longTitle}), "260 UTF-16 units long"},
      {"TitleNoFolder", [] {}, Own({"--title", "A: B"}), "give one with --dest-folder"},
      {"TitleWithSlash", [] {}, Own({"--title", "Product 1/2"}), "give one with --dest-folder"},
      {"OutputFolderMissing", [] {}, Own({"-o", "/nonexistent-qv/x.exe"}), "/nonexistent-qv: the folder"},
      {"DestinationClimbsOut", [] {}, Own({"--dest-folder", "..\\Windows"}), "climb out"},
      {"LaunchNotInPayload", [] {}, Own({"--launch", "Pkg\\Other.msi"}), "the payload has no such file"},
      {"PayloadMissing", [] {}, Own({"--payload", scratch / "nowhere"}), "payload folder is missing"},
      {"PayloadEmpty", [&] { ASSERT_EQ(mkdir((scratch / "empty").c_str(), 0755), 0); },
       Own({"--payload", scratch / "empty"}), "payload folder is empty"},
      {"EntryClimbsOut", [&] { WriteText(payload + "/..\\x.exe", "x"); }, Own(), "climb out"},
      {"EntryTooLong", [&] { WriteText(payload + "/Pkg/" + std::string(255, 'n'), "x"); }, Own(), "259 or more"},
      {"EntryDeviceInAFolder", [&] { WriteText(payload + "/Pkg/COM0.txt", "x"); }, Own(),
       "Pkg/COM0.txt: a part is a Windows device"},
      {"EntrySuperscriptDevice", [&] { WriteText(payload + "/LPT\u00B9.log", "x"); }, Own(),
       "LPT\u00B9.log: a part is a Windows device"},
      {"EntryTrailingBlank", [&] { WriteText(payload + "/Pkg/notes ", "x"); }, Own(), "ends with a dot or a blank"},
      {"DestinationDevice", [] {}, Own({"--dest-folder", "Maker/AUX"}),
       "--dest-folder \"Maker/AUX\": a part is a Windows device"},
      {"LaunchThroughAStream", [] {}, Own({"--launch", "Pkg/Product.msi:x"}), "holds ':'"},
      {"StubWithoutResources", [&] { WriteBytes(bin + "/qvstub.exe", CraftStubImage({{0x400, 0x800}}, 0xC00)); },
       Own(), "cannot take the package's resources"},
      {"BadEpoch", [] { setenv("SOURCE_DATE_EPOCH", "yesterday", 1); }, Own(), "SOURCE_DATE_EPOCH=yesterday"},
      {"SigningFileMissing", [] {}, Own({"--sign-pkcs12", scratch / "none.p12"}), "none.p12: the signing file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &folder : {bin, payload, scratch / "empty"}) RemoveTree(folder);
    SetUp();
    c.prepare();
    EXPECT_EQ(Run(c.arguments), 1) << out;
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_EQ(err.find("usage:"), std::string::npos) << "a refused input is no usage error: " << err;
    EXPECT_FALSE(PathExists(package));
    EXPECT_FALSE(PathExists(package + ".tmp"));
    unsetenv("SOURCE_DATE_EPOCH");
  }
}

TEST_F(Authoring, VerifyNamesTheFirstFault) {
  ASSERT_EQ(Run(Own()), 0) << err;
  const std::vector<uint8_t> good = ReadBytes(package);
  // The overlay start: where the image's last section (.reloc, the third) ends.
  const uint8_t *last = good.data() + 0x80 + 248 + 2 * 40;
  // Offsets 20 and 16 in a section header are PointerToRawData and SizeOfRawData. Raw data at
  // 0x1000 with a size of 0x200 would put the overlay at 0x1200.
  uint32_t overlay = ReadLe32(last + 20) + ReadLe32(last + 16);
  // The package header takes 18 bytes: 2 of magic, PayloadSize at 2 and DataEnd at 10. The payload
  // archive follows at 18.
  uint64_t payloadSize = ReadLe64(&good[overlay + 2]);
  struct {
    const char *name;
    // PackedDataFlipped skips the 18-byte package header and 40 bytes more, past the archive's own
    // 32-byte start header, so it hits packed data. Truncated takes 20 bytes, more than the 7 that
    // padding to a multiple of 8 can need, so real data is lost. ImageBeyondFile enlarges the last
    // section's raw size.
    std::function<void(std::vector<uint8_t> *)> damage;
    const char *expected;
  } cases[] = {
      {"PackedDataFlipped", [&](std::vector<uint8_t> *b) { (*b)[overlay + 18 + 40] ^= 0x55; }, "payload archive"},
      {"PayloadSizeWrong", [&](std::vector<uint8_t> *b) { StoreLe64(&(*b)[overlay + 2], payloadSize - 1); }, "PayloadSize"},
      {"DataEndZero", [&](std::vector<uint8_t> *b) { StoreLe64(&(*b)[overlay + 10], 0); }, "DataEnd is 0"},
      {"Truncated", [&](std::vector<uint8_t> *b) { b->erase(b->end() - 20, b->end()); }, "runs past the end of the file"},
      {"GarbageBehind", [&](std::vector<uint8_t> *b) { b->insert(b->end(), 16, 0x77); }, "belong to nothing"},
      {"BareStub", [&](std::vector<uint8_t> *b) { b->resize(overlay); }, "no package header"},
      {"ImageBeyondFile", [&](std::vector<uint8_t> *b) { StoreLe32(&(*b)[0x80 + 248 + 2 * 40 + 16], 0x7FFFF000); },
       "beyond the end of the file"},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(&bytes);
    WriteBytes(scratch / "damaged.exe", bytes);
    EXPECT_EQ(Run({"verify", scratch / "damaged.exe"}), 1) << c.name << ": " << out;
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.name << ": " << err;
  }
}

// verify reads with the stub's methods: a payload block of the x86 branch filter (7zz's
// default for .exe files) or of Delta is one the stub decodes, and verify calls it sound;
// one of a method the reader lacks (Swap4) it refuses, as the stub does.
TEST_F(Authoring, VerifyDecodesTheStubsMethodsAndRefusesOthers) {
  ASSERT_EQ(Run(Own()), 0) << err;
  const std::vector<uint8_t> good = ReadBytes(package);
  const uint8_t *last = good.data() + 0x80 + 248 + 2 * 40;
  uint32_t overlay = ReadLe32(last + 20) + ReadLe32(last + 16);
  uint64_t payloadSize = ReadLe64(&good[overlay + 2]), dataEnd = ReadLe64(&good[overlay + 10]);
  std::vector<uint8_t> runtime(good.begin() + overlay + 18 + (long)payloadSize, good.begin() + (long)dataEnd);
  WriteText(scratch / "tool.exe", std::string(4000, '\xE8'));
  struct {
    const char *method;
    const char *expected;
  } cases[] = {{"BCJ", "sound"}, {"Delta:2", "sound"}, {"LZMA2", "sound"}, {"Swap4", "block 0 (Swap4 LZMA2:"}};
  for (const auto &c : cases) {
    std::string archive = scratch / (std::string(c.method).substr(0, 3) + ".7z"), output;
    std::vector<std::string> arguments = {"a", "-t7z", std::string("-m0=") + c.method, "-mhc=off", archive,
                                          scratch / "tool.exe"};
    if (std::string(c.method) != "LZMA2") arguments.insert(arguments.begin() + 3, "-m1=LZMA2");
    ASSERT_EQ(RunSevenZipCommand(arguments, &output), 0) << output;
    std::vector<uint8_t> payload = ReadBytes(archive);
    std::vector<uint8_t> bytes(good.begin(), good.begin() + overlay + 18);
    StoreLe64(&bytes[overlay + 2], payload.size());
    StoreLe64(&bytes[overlay + 10], overlay + 18 + payload.size() + runtime.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.insert(bytes.end(), runtime.begin(), runtime.end());
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    WriteBytes(scratch / "spliced.exe", bytes);
    bool sound = std::string(c.expected) == "sound";
    EXPECT_EQ(Run({"verify", scratch / "spliced.exe"}), sound ? 0 : 1) << c.method << ": " << err;
    EXPECT_NE((sound ? out : err).find(c.expected), std::string::npos) << c.method << ": " << out << err;
  }
}

TEST_F(Authoring, SameInputsGiveTheSameBytes) {
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  ASSERT_EQ(Run(Own({"--icon", scratch / "app.ico"})), 0) << err;
  std::vector<uint8_t> first = ReadBytes(package);
  // The runtime files get new times, the payload is copied with its own: the same package.
  for (const char *name : kRuntimeDataFiles) WriteText(bin + "/runtime/" + name + ".new", name);
  // Renaming the new files over the old ones gives new times. The contents, each file's own name,
  // must equal what the first build read, or the comparison below would fail.
  for (const char *name : kRuntimeDataFiles)
    ASSERT_EQ(rename((bin + "/runtime/" + name + ".new").c_str(), (bin + "/runtime/" + name).c_str()), 0);
  std::string copied = scratch / "copy", output;
  // The -a keeps the modification times, which the payload archive stores; a plain copy would give
  // other bytes.
  ASSERT_EQ(RunProgram("cp", {"-a", payload, copied}, &output), 0) << output;
  ASSERT_EQ(Run({"build", "--payload", copied, "--title", "Prödukt 7", "--version", "7.1.0.12", "--maker", "Maker",
                 "--icon", scratch / "app.ico", "-o", package}),
            0)
      << err;
  EXPECT_TRUE(ReadBytes(package) == first) << "two builds of the same inputs differ";
  setenv("SOURCE_DATE_EPOCH", "1700000001", 1);
  ASSERT_EQ(Run(Own({"--icon", scratch / "app.ico"})), 0) << err;
  EXPECT_FALSE(ReadBytes(package) == first) << "SOURCE_DATE_EPOCH must reach the runtime files";
}

} // namespace

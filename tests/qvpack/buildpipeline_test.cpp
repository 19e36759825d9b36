// buildpipeline_test.cpp: BuildPackage called directly: the package it writes, read back
// with the package reader, and a failure late in the build that leaves nothing behind.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "sevenzip/archives.h"
#include "pipeline/buildpipeline.h"
#include "host/childprocess.h"
#include "packageformat.h"
#include "verify/packagecheck.h"
#include "verify/packagereader.h"
#include "pe/stubresources.h"
#include "testsupport.h"
#include "texts/textcodec.h"

namespace {

const uint64_t kFileTimeAt1970 = 116444736000000000ull; // 1970-01-01 in FILETIME units

class BuildPipeline : public ::testing::Test {
protected:
  void SetUp() override {
    unsetenv("SOURCE_DATE_EPOCH");
    const char *tmpdir = getenv("TMPDIR");
    hadTmpdir = tmpdir != nullptr;
    if (tmpdir) oldTmpdir = tmpdir;
    // The build's temporary folder goes here, where the test can see what is left.
    temporaries = scratch / "tmp";
    ASSERT_EQ(mkdir(temporaries.c_str(), 0700), 0);
    setenv("TMPDIR", temporaries.c_str(), 1);

    std::string bin = scratch / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    payload = scratch / "payload";
    WriteBuildInputs(bin, payload);

    options = BuildOptions();
    options.payloadFolder = payload;
    options.stubPath = bin + "/qvstub.exe";
    options.libraryPath = bin + "/QVCore.dll";
    options.dataFolder = bin + "/runtime";
    options.outputPath = scratch / "Product-7-setup.exe";
    options.title = "Product 7";
    options.version = "7.1.0.12";
    options.maker = "Maker";
  }
  void TearDown() override {
    unsetenv("SOURCE_DATE_EPOCH");
    if (hadTmpdir)
      setenv("TMPDIR", oldTmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  // What the build left in its temporary place (7zz and osslsigncode may leave their own).
  std::vector<std::string> LeftTemporaries() {
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(temporaries))
      if (entry.path().filename().string().rfind("qvpack.", 0) == 0) left.push_back(entry.path().string());
    return left;
  }

  ScratchFolder scratch;
  std::string temporaries, payload, oldTmpdir;
  bool hadTmpdir = false;
  BuildOptions options;
};

TEST_F(BuildPipeline, WritesAPackageThatTheReaderTakes) {
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  // The payload keeps its own times; only the runtime files take the stated one.
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (payload + "/Pkg/Product.msi").c_str(), times, 0), 0);

  BuildReport report;
  std::string message;
  ASSERT_EQ(BuildPackage(options, &report, &message), kExitOk) << message;
  EXPECT_TRUE(report.notes.empty());
  EXPECT_FALSE(report.isSigned);
  EXPECT_EQ(report.package.title, "Product 7");
  EXPECT_EQ(report.package.version, "7.1.0.12");
  EXPECT_EQ(report.package.destinationFolder, "Product 7");
  EXPECT_EQ(report.package.launchTarget, "Pkg\\Product.msi");
  EXPECT_EQ(LeftTemporaries(), std::vector<std::string>());
  EXPECT_FALSE(PathExists(options.outputPath + ".tmp"));

  PackageVerdict verdict;
  ASSERT_EQ(VerifyPackage(options.outputPath, true, &verdict), 0) << verdict.faults.front();
  PackageFacts facts;
  ASSERT_EQ(ReadPackageFacts(options.outputPath, &facts, &message), 0) << message;
  EXPECT_EQ(report.fileLength, facts.fileLength);
  EXPECT_EQ(report.layout.fileLength, facts.fileLength);
  EXPECT_EQ(report.layout.overlayStart, facts.overlayStart);
  EXPECT_EQ(report.layout.payloadSize, facts.payloadSize);
  EXPECT_EQ(report.layout.dataEnd, facts.dataEnd);
  EXPECT_EQ(report.layout.checksum, facts.storedChecksum);

  StubFacts stub;
  ASSERT_EQ(ReadStubFacts(facts.image, &stub, &message), 0) << message;
  EXPECT_EQ(stub.strings[0], u"Product 7");
  EXPECT_EQ(stub.strings[5], u"Product 7");
  EXPECT_EQ(stub.strings[6], u"Pkg\\Product.msi") << "the payload's only installer is launched";
  EXPECT_EQ(stub.strings[7], u"7.1.0.12");

  ArchiveInfo archive;
  ASSERT_EQ(ReadPackageArchive(options.outputPath, facts.overlayStart + kPackageHeaderSize, &archive, &message),
            0)
      << message;
  std::vector<std::string> names;
  for (const ArchiveEntryInfo &entry : archive.entries) {
    std::string name = Utf16ToUtf8(entry.name);
    names.push_back(name + (entry.isFolder ? "/" : " " + std::to_string(entry.size)));
    if (name == "Pkg/Product.msi") {
      EXPECT_EQ(entry.fileTime, kFileTimeAt1970 + 1600000000ull * 10000000);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Pkg/", "Pkg/Data1.cab 5000", "Pkg/Product.msi 3000"}));

  ASSERT_TRUE(facts.runtimeFound);
  ASSERT_EQ(ReadPackageArchive(options.outputPath, facts.runtimeStart, &archive, &message), 0) << message;
  ASSERT_EQ(archive.entries.size(), 7u);
  for (const ArchiveEntryInfo &entry : archive.entries)
    EXPECT_EQ(entry.fileTime, kFileTimeAt1970 + 1700000000ull * 10000000) << Utf16ToUtf8(entry.name);
}

// Two payload files that Windows would take for one: refused before any archive is
// made, with both names, and nothing is written.
TEST_F(BuildPipeline, RefusesNamesThatDifferOnlyInLetterCase) {
  WriteText(payload + "/Pkg/Readme.txt", "one");
  WriteText(payload + "/Pkg/README.TXT", "two");
  BuildReport report;
  std::string message;
  EXPECT_EQ(BuildPackage(options, &report, &message), kExitFailure);
  EXPECT_NE(message.find("Pkg/Readme.txt"), std::string::npos) << message;
  EXPECT_NE(message.find("Pkg/README.TXT"), std::string::npos) << message;
  EXPECT_NE(message.find("letter case"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  EXPECT_FALSE(PathExists(options.outputPath));
  EXPECT_EQ(LeftTemporaries(), std::vector<std::string>());
}

std::u16string U16(const std::string &text) {
  std::u16string converted;
  EXPECT_TRUE(Utf8ToUtf16(text, &converted));
  return converted;
}

// What inspect prints of a package, from its "destination" line to its "elevation" line.
std::string InspectedLaunchLines(const std::string &path) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  std::string message;
  EXPECT_EQ(InspectPackage(path, out, &message), 0) << message;
  fclose(out);
  std::string text(buffer, size);
  free(buffer);
  size_t start = text.find("destination"), end = text.find('\n', text.find("elevation"));
  return start == std::string::npos || end == std::string::npos ? text : text.substr(start, end + 1 - start);
}

// The launch settings go from the options into strings 5, 6 and 8 to 11 and the manifest,
// and inspect reads them back; a refused one leaves nothing written.
TEST_F(BuildPipeline, LaunchSettingsReachTheResourcesAndInspect) {
  const std::string units500 = std::string(498, 'a') + "\xF0\x9D\x84\x9E"; // U+1D11E: two UTF-16 units
  struct {
    const char *name;
    std::vector<std::pair<std::string, std::string>> settings; // option and value ("" for a flag)
    std::vector<std::u16string> strings; // ids 5, 6, 8, 9, 10, 11, or the message when empty
    std::string inspected;               // the lines inspect prints, or the message
  } cases[] = {
      {"Default", {}, {u"Product 7", u"Pkg\\Product.msi", u"", u"", u"", u""},
       "destination      \"Product 7\"\nlaunch           \"Pkg\\Product.msi\"\nlaunch args      (none)\n"
       "silent args      (none)\nwait             no\ntemporary        no\n"},
      {"Attended",
       {{"--launch-args", "/l*v \"C:\\log file.txt\" TARGET=ü"}, {"--silent-launch-args", "/qn"}, {"--wait", ""},
        {"--elevation", "requireAdministrator"}},
       {u"Product 7", u"Pkg\\Product.msi", u"/l*v \"C:\\log file.txt\" TARGET=ü", u"/qn", u"1", u""},
       "launch args      \"/l*v \"C:\\log file.txt\" TARGET=ü\"\nsilent args      \"/qn\"\nwait             yes\n"
       "temporary        no\n"},
      {"Temporary", {{"--temporary", ""}, {"--elevation", "highestAvailable"}, {"--silent-launch-args", units500}},
       {u"", u"Pkg\\Product.msi", u"", U16(units500), u"1", u"1"},
       "destination      (none: the work folder)\n"},
      {"ArgumentsTooLong", {{"--launch-args", units500 + "b"}}, {},
       "--launch-args: 501 UTF-16 units long; the stub holds at most 500: shorten it"},
      {"LineBreak", {{"--silent-launch-args", "/qn\nREBOOT=0"}}, {}, "holds a control character"},
      {"VariableReference", {{"--launch-args", "LOG=%TEMP%\\x.log"}}, {}, "holds a %NAME% reference"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BuildOptions given = options;
    for (const auto &setting : c.settings) {
      if (setting.first == "--launch-args") given.launchArguments = setting.second;
      if (setting.first == "--silent-launch-args") given.silentLaunchArguments = setting.second;
      if (setting.first == "--wait") given.wait = true;
      if (setting.first == "--temporary") given.temporary = true;
      if (setting.first == "--elevation") given.elevation = setting.second;
    }
    std::string level = given.elevation.empty() ? "asInvoker" : given.elevation;
    BuildReport report;
    std::string message;
    int result = BuildPackage(given, &report, &message);
    if (c.strings.empty()) {
      EXPECT_EQ(result, kExitFailure);
      EXPECT_NE(message.find(c.inspected), std::string::npos) << message;
      EXPECT_FALSE(PathExists(given.outputPath));
      continue;
    }
    ASSERT_EQ(result, kExitOk) << message;
    PackageFacts facts;
    ASSERT_EQ(ReadPackageFacts(given.outputPath, &facts, &message), 0) << message;
    StubFacts stub;
    ASSERT_EQ(ReadStubFacts(facts.image, &stub, &message), 0) << message;
    const int ids[] = {5, 6, 8, 9, 10, 11};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(stub.strings[ids[i]], c.strings[i]) << "string " << ids[i];
    for (int id = 12; id < 16; ++id) EXPECT_EQ(stub.strings[id], u"") << "string " << id;
    EXPECT_EQ(stub.executionLevel, level);
    std::string lines = InspectedLaunchLines(given.outputPath);
    EXPECT_NE(lines.find(c.inspected), std::string::npos) << lines;
    EXPECT_NE(lines.find("elevation        " + level + "\n"), std::string::npos) << lines;
    std::remove(given.outputPath.c_str());
  }
}

// Without a launch target the launch settings have nothing to apply to: the payload's
// two installers leave the default target empty.
TEST_F(BuildPipeline, LaunchSettingsNeedALaunchTarget) {
  WriteText(payload + "/Other.msi", "msi");
  for (int which = 0; which < 4; ++which) {
    BuildOptions given = options;
    const char *name = which == 0 ? "--launch-args" : which == 1 ? "--silent-launch-args" : which == 2 ? "--wait"
                                                                                                      : "--temporary";
    if (which == 0) given.launchArguments = "/x";
    if (which == 1) given.silentLaunchArguments = "/qn";
    if (which == 2) given.wait = true;
    if (which == 3) given.temporary = true;
    BuildReport report;
    std::string message;
    EXPECT_EQ(BuildPackage(given, &report, &message), kExitFailure) << name;
    EXPECT_EQ(message, std::string(name) + " needs a launch target, and the payload has no single .msi file to "
                                           "launch by default: name one with --launch PATH");
    EXPECT_FALSE(PathExists(given.outputPath));
  }
  options.launchPath = "Other.msi";
  options.wait = true;
  BuildReport report;
  std::string message;
  EXPECT_EQ(BuildPackage(options, &report, &message), kExitOk) << message;
}

// Signing comes last, after both archives and the unsigned package: when it fails, the
// package that was there before stays, and the temporary folder goes. The note about the
// installers is handed back on failure too.
TEST_F(BuildPipeline, AFailedSignatureLeavesTheOldPackageAndNoTemporaries) {
  if (!IsOnPath("osslsigncode")) GTEST_SKIP() << "osslsigncode is not installed";
  WriteText(payload + "/Other.msi", "msi");
  WriteText(scratch / "not.p12", "no PKCS#12 data in here");
  WriteText(options.outputPath, "the package of an earlier build");
  options.signPkcs12 = scratch / "not.p12";

  BuildReport report;
  std::string message;
  EXPECT_EQ(BuildPackage(options, &report, &message), kExitFailure);
  EXPECT_EQ(message, options.signPkcs12 + ": not a PKCS#12 file (.p12, .pfx): give the certificate and key as one, "
                                         "or use --sign-cert and --sign-key");
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_NE(report.notes[0].find("the payload holds 2 .msi files"), std::string::npos) << report.notes[0];
  std::vector<uint8_t> kept = ReadBytes(options.outputPath);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the package of an earlier build");
  EXPECT_FALSE(PathExists(options.outputPath + ".tmp"));
  EXPECT_EQ(LeftTemporaries(), std::vector<std::string>());
}

} // namespace

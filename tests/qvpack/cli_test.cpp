// cli_test.cpp: the qvpack command: defaults beside the executable, the summary, the
// mistakes it refuses in one line, input errors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "sevenzip/archives.h"
#include "packageformat.h"
#include "verify/packagereader.h"
#include "pe/pefile.h"
#include "testsupport.h"

namespace {

// A folder laid out like the build's bin folder: qvpack, qvstub.exe, QVCore.dll, runtime/.
class Cli : public ::testing::Test {
protected:
  // The qvpack under test is a copy inside the scratch folder, so whatever it looks for beside its
  // own executable is the crafted stub, library and data written here and not the real build's.
  // gtest runs this before each test on a new fixture, and an ASSERT that fails here keeps the
  // test body from running.
  void SetUp() override {
    bin = scratch / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    qvpack = bin + "/qvpack";
    std::string output;
    // Copying with cp carries the executable permission along, which Run needs to start the copy.
    ASSERT_EQ(RunProgram("cp", {QVPACK_EXECUTABLE, qvpack}, &output), 0) << output;
    WriteBytes(bin + "/qvstub.exe", CraftResourceStub());
    WriteBytes(bin + "/QVCore.dll", CraftCoreLibrary());
    ASSERT_EQ(mkdir((bin + "/runtime").c_str(), 0755), 0);
    // Each data file holds just its own name. That is enough for tests that pack the files without
    // reading them as language data or pictures.
    for (const char *name : kRuntimeDataFiles) WriteText(bin + "/runtime/" + name, name);
    payload = scratch / "payload";
    ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((payload + "/Varnelpkg").c_str(), 0755), 0);
    // The three bytes are no real installer. BuildsWithTheFilesBesideItself relies on the build
    // still choosing this file as the one to launch, though no option names it.
    WriteText(payload + "/Varnelpkg/Varnelsetup.msi", "msi");
    WriteText(payload + "/Varnelpkg/Data1.cab", "cab");
  }

  // Keeps the two output streams apart and leaves the exit code to the caller. out and err
  // describe the latest run alone, so check them before the next call.
  int Run(const std::vector<std::string> &arguments) { return RunProgram(qvpack, arguments, &out, &err); }

  ScratchFolder scratch;
  std::string bin, qvpack, payload, out, err;
};

TEST_F(Cli, BuildsWithTheFilesBesideItself) {
  std::string package = scratch / "Varnel.exe";
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package, "--title", "Varnel 3.2", "--maker", "Varnel Software",
                 "--silent-launch-args", "/qn"}),
            0)
      << err;
  PackageFacts facts;
  std::string message;
  ASSERT_EQ(ReadPackageFacts(package, &facts, &message), 0) << message;
  ASSERT_TRUE(facts.runtimeFound);
  std::vector<uint8_t> bytes = ReadBytes(package);
  // The runtime archive is the half-open range from runtimeStart to dataEnd. The summary below
  // computes its size from the same two offsets. The casts are there because iterator arithmetic
  // takes a signed distance.
  std::vector<uint8_t> runtime(bytes.begin() + (long)facts.runtimeStart, bytes.begin() + (long)facts.dataEnd);
  // ListArchive works on a file, so the embedded archive is cut out into one of its own. That it
  // lists at all shows that the offsets hit its exact start.
  WriteBytes(scratch / "runtime.7z", runtime);
  // Seven entries: QVCore.dll and the six files of kRuntimeDataFiles.
  EXPECT_EQ(ListArchive(scratch / "runtime.7z").size(), 7u);
  // The summary: the file, the package's name and destination, what it launches.
  EXPECT_EQ(out, "qvpack: wrote " + package + ": overlay at " + std::to_string(facts.overlayStart) + ", payload " +
                     std::to_string(facts.payloadSize) + " bytes, runtime " +
                     std::to_string(facts.dataEnd - facts.runtimeStart) + " bytes, " +
                     std::to_string(facts.fileLength) + " bytes in all\n"
                     "qvpack: \"Varnel 3.2\" 1.0.0.0 (no --version given) by Varnel Software, extracts into "
                     "<chosen folder>\\Varnel 3.2\n"
                     "qvpack: then opens Varnelpkg\\Varnelsetup.msi through msiexec /i without arguments, in a "
                     "silent run with \"/qn\"\n");
  // A successful build reports on standard output alone, so a script may take any text on standard
  // error as trouble.
  EXPECT_EQ(err, "");
}

// The mistakes an author makes, one by one: each gets its exit code and one line on
// standard error (a usage error with the way to the help), and nothing is written.
TEST_F(Cli, MistakesGetOneLineAndWriteNothing) {
  // The usual output of the cases below. No case may create it, because later cases check that the
  // same path is still absent.
  const std::string built = scratch / "out.exe";
  const std::vector<std::string> build = {"build", "--payload", payload, "-o", built, "--title", "T"};
  // Starts from a complete, valid command and appends to a copy, so the appended part is the only
  // mistake. With({"--maker"}) gives build --payload P -o out.exe --title T --maker, where the
  // last option lacks its value.
  auto With = [&](std::vector<std::string> extra) {
    std::vector<std::string> arguments = build;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  // Cases about the output path need a command with a single -o, so they can't append to the valid
  // one as With does.
  auto Output = [&](const std::string &path) {
    return std::vector<std::string>{"build", "--payload", payload, "--title", "T", "-o", path};
  };
  const std::string help = "; see qvpack --help";
  const std::string elsewhere = ", where the next build would pack it: write the package elsewhere";
  const std::string reached = ", a link, and the next build would pack it: write the package elsewhere";
  // Runtime libraries the stub would refuse as a whole, ending with -2.
  const std::string core = scratch / "core.dll", unusable = core + ": not a runtime library the stub can load: ";
  // The position counts in the order of CoreOperationNames: SetVar is 0, SetVarLiteral 1, EvalVar
  // 2 and EvalVarBuf 3. If that order changes, the name in the LibraryLacksAnOperation line
  // changes with it.
  std::vector<std::string> lacking = CoreOperationNames();
  lacking.erase(lacking.begin() + 3); // EvalVarBuf
  // Returns a step that writes the library later, just before its case runs. The inner lambda must
  // copy bytes: the argument is often a temporary that is gone once the table is built. All these
  // cases write the same core.dll, so writing it while the table is built would leave only the
  // last one for all of them.
  auto Library = [&](const std::vector<uint8_t> &bytes) { return [&, bytes] { WriteBytes(core, bytes); }; };
  struct {
    const char *name;
    // Runs right before its command, and what it makes stays for the cases after it: the link in
    // the payload is still there when the library cases run. An ASSERT that fails inside leaves
    // only this function, and the case's command is run all the same.
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    // 2 stands for a command line that is wrong in itself, and its message ends with the way to
    // the help. 1 stands for a well-formed command that the files or folders on disk rule out.
    int exitCode;
    std::string line; // standard error, without "qvpack: " and the line break
    // For a path with ".." or a link in it, this is the place it leads to: other/../payload/x.exe
    // is checked as x.exe in the payload folder.
    std::string output; // the file that must not be there (with its .tmp)
  } cases[] = {
      {"NoCommand", [] {}, {}, 2, "missing command: build, inspect or verify" + help, built},
      {"UnknownCommand", [] {}, {"pack"}, 2, "unknown command: pack" + help, built},
      {"InspectTwoFiles", [] {}, {"inspect", built, built}, 2, "inspect takes one package file" + help, built},
      {"NoTitle", [] {}, {"build", "--payload", payload, "-o", built, "--version", "1.0.0.0"}, 2,
       "missing --title TEXT: the package's name in its windows, its file properties and its destination folder" +
           help,
       built},
      {"UnknownOption", [] {}, With({"--titel", "U"}), 2, "unknown argument: --titel" + help, built},
      {"MissingValue", [] {}, With({"--maker"}), 2, "missing value after --maker" + help, built},
      {"EmptyValue", [] {}, With({"--dest-folder="}), 2, "empty value for --dest-folder" + help, built},
      {"BadLevel", [] {}, With({"--level", "Best"}), 2, "--level Best: give fast, normal or best" + help, built},
      {"BadVersion", [] {}, With({"--version", "3.2"}), 2,
       "--version 3.2: a version is four numbers from 0 to 65535 with dots between them, such as 3.2.0.0" + help,
       built},
      {"NoExe", [] {}, Output(scratch / "setup"), 2,
       "-o " + scratch / "setup" + ": the package's file name must end in .exe" + help, scratch / "setup"},
      {"OtherExtension", [] {}, Output(scratch / "setup.exe.msi"), 2,
       "-o " + scratch / "setup.exe.msi" + ": the package's file name must end in .exe" + help,
       scratch / "setup.exe.msi"},
      {"TimestampWithoutSigning", [] {}, With({"--sign-timestamp", "http://127.0.0.1:9"}), 2,
       "--sign-timestamp time-stamps a signature: give --sign-pkcs12, or --sign-cert and --sign-key, too" + help,
       built},
      {"TimestampNotHttp", [] {}, With({"--sign-pkcs12", scratch / "s.p12", "--sign-timestamp", "tsa.example"}), 2,
       "--sign-timestamp tsa.example: give the service's http:// or https:// address" + help, built},
      {"InsideThePayload", [] {}, Output(payload + "/Varnelpkg/x.exe"), 1,
       payload + "/Varnelpkg/x.exe: inside the payload folder " + payload + elsewhere, payload + "/Varnelpkg/x.exe"},
      {"InsideThroughDotDot", [&] { ASSERT_EQ(mkdir((scratch / "other").c_str(), 0755), 0); },
       Output(scratch / "other/../payload/x.exe"), 1,
       scratch / "other/../payload/x.exe: inside the payload folder " + payload + elsewhere, payload + "/x.exe"},
      {"InsideThroughALink", [&] { ASSERT_EQ(symlink(payload.c_str(), (scratch / "link").c_str()), 0); },
       Output(scratch / "link/x.exe"), 1, scratch / "link/x.exe: inside the payload folder " + payload + elsewhere,
       payload + "/x.exe"},
      {"PayloadLinksToTheOutputFolder",
       [&] {
         // The output folder lies outside the payload, but a link within the payload leads back to
         // it. Comparing the two paths alone would not show this; the build has to follow the
         // payload's links.
         ASSERT_EQ(mkdir((scratch / "packages").c_str(), 0755), 0);
         ASSERT_EQ(symlink((scratch / "packages").c_str(), (payload + "/Varnelpkg/builds").c_str()), 0);
       },
       Output(scratch / "packages/x.exe"), 1,
       scratch / "packages/x.exe: the payload reaches it through " + payload + "/Varnelpkg/builds" + reached,
       scratch / "packages/x.exe"},
      {"LibraryLacksAnOperation", Library(CraftLibrary(lacking)), With({"--core", core}), 1,
       unusable + "it does not export EvalVarBuf, which the stub binds by name", built},
      {"LibraryLacksAll", Library(CraftLibrary({"SetVarX", "setvar"})), With({"--core", core}), 1,
       unusable + "it does not export SetVar, SetVarLiteral, EvalVar, EvalVarBuf, InitSFX, CheckFileProp, "
                  "QVFindString, ReplaceVarInFile, AddUninstLog, ShowDialogBox, ShowProgressBox, QVDlgGetDlgItem, "
                  "which the stub binds by name",
       built},
      {"LibraryOfGarbage", [&] { WriteText(core, std::string(5000, 'c')); }, With({"--core", core}), 1,
       unusable + "not a PE image (no MZ header): the stub loads a 32-bit DLL for i386", built},
      {"SixtyFourBitLibrary", Library(CraftLibrary(CoreOperationNames(), 0x2022, true)), With({"--core", core}), 1,
       unusable + "a 64-bit (PE32+) image, not a 32-bit one for i386: the stub loads a 32-bit DLL for i386", built},
      {"ProgramAsLibrary", Library(CraftLibrary(CoreOperationNames(), 0x0102)), With({"--core", core}), 1,
       unusable + "a program (EXE), not a library (DLL): the stub loads a DLL", built},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    EXPECT_EQ(Run(c.arguments), c.exitCode);
    // The whole stream is compared, so a second message or an extra line break fails the case as
    // well as a wrong text.
    EXPECT_EQ(err, "qvpack: " + c.line + "\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(PathExists(c.output));
    // A refusal must not leave the temporary file beside the output either.
    EXPECT_FALSE(PathExists(c.output + ".tmp"));
  }
  // Help that was asked for is a success and goes to standard output, unlike the usage mistakes
  // above.
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.find("usage: qvpack build"), std::string::npos);
}

// A payload with several bad names: one run names each with its reason, on a line of
// its own, and writes nothing; a refused folder is named once, not each file in it.
TEST_F(Cli, EveryBadNameOfThePayloadInOneRun) {
  // Linux accepts all the names made here, while Windows, where the package is unpacked, does not.
  // A colon can't stand in a Windows file name.
  WriteText(payload + "/a:b.txt", "x");
  // SetUp already wrote Data1.cab in this folder. The two are separate files here, but one and the
  // same name on a file system that ignores letter case.
  WriteText(payload + "/Varnelpkg/data1.cab", "clash");
  // NUL is a reserved device name on Windows. As a folder it takes everything below it along, so
  // inside.txt must not get a line of its own.
  ASSERT_EQ(mkdir((payload + "/NUL").c_str(), 0755), 0);
  WriteText(payload + "/NUL/inside.txt", "x");
  // A device name stays reserved with an extension behind it, so com1.log counts as COM1.
  WriteText(payload + "/Varnelpkg/com1.log", "x");
  WriteText(payload + "/fine.txt", "x");
  const std::string built = scratch / "out.exe";
  EXPECT_EQ(Run({"build", "--payload", payload, "-o", built, "--title", "T"}), 1);
  EXPECT_EQ(out, "");
  std::vector<std::string> lines;
  // Splits at line breaks and makes no empty entry after the last one. For "a\nb\n" start goes 0,
  // 2, 4 and the loop ends at the size, giving two lines. A last line without a break is still
  // taken.
  for (size_t start = 0, end; start < err.size(); start = end + 1) {
    end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    lines.push_back(err.substr(start, end - start));
  }
  // One heading and four entries. This must be an ASSERT, since the lines below index the first
  // element and begin their search at the second.
  ASSERT_EQ(lines.size(), 5u) << err;
  EXPECT_EQ(lines[0], "qvpack: 4 entries of the payload cannot go into a package:");
  struct {
    std::string path, reason;
  } expected[] = {
      {"NUL", "device"},
      {"Varnelpkg/com1.log", "device"},
      {"Varnelpkg/data1.cab", "letter case"},
      {"a:b.txt", "':'"},
  };
  // Each entry is searched for, so the order in which qvpack lists them is left open.
  for (const auto &e : expected) {
    SCOPED_TRACE(e.path);
    auto line = std::find_if(lines.begin() + 1, lines.end(), [&](const std::string &l) {
      // With a start position of 0, rfind tests for a prefix. The ": " at its end makes the path
      // match as a whole, so the line for NUL can't be mistaken for one about a file inside that
      // folder.
      return l.rfind("  " + payload + "/" + e.path + ": ", 0) == 0;
    });
    ASSERT_NE(line, lines.end()) << err;
    EXPECT_NE(line->find(e.reason), std::string::npos) << *line;
  }
  EXPECT_EQ(err.find("inside.txt"), std::string::npos) << err;
  EXPECT_FALSE(PathExists(built));
  EXPECT_FALSE(PathExists(built + ".tmp"));
}

TEST_F(Cli, InputErrorsNameTheFile) {
  std::string package = scratch / "out.exe";
  // This build must come first, while the runtime folder is still complete. Its package then
  // serves as the stub that already carries an overlay.
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package, "--title", "T"}), 0) << err;
  std::vector<uint8_t> overlaid = ReadBytes(bin + "/qvstub.exe");
  // Any bytes behind the end of the image make an overlay; eight zero bytes are enough.
  overlaid.resize(overlaid.size() + 8, 0);
  WriteBytes(scratch / "signed.exe", overlaid);
  // From here on the default data folder lacks a file. The cases with a bad stub or library must
  // name their own file even so, and the case without extra options runs into this gap.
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
    // The output is a new name, because out.exe exists from the build above and could not show
    // that a refused build writes nothing.
    std::vector<std::string> arguments = {"build", "--payload", payload, "-o", scratch / "new.exe", "--title", "T"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Run(arguments), 1) << c.named;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_FALSE(PathExists(scratch / "new.exe")) << c.named;
    EXPECT_FALSE(PathExists(scratch / "new.exe.tmp")) << c.named;
  }
  // The picture is still missing as well, yet the message has to name the payload folder.
  EXPECT_EQ(Run({"build", "--payload", scratch / "nowhere", "-o", scratch / "new.exe", "--title", "T"}), 1);
  EXPECT_NE(err.find(scratch / "nowhere"), std::string::npos) << err;
}

// Where the LZMA2 stream at data starts a part with a fresh dictionary (control byte 1,
// or an LZMA chunk of 0xE0 and up), as offsets into the unpacked bytes.
std::vector<uint64_t> Lzma2DictionaryResets(const uint8_t *data, size_t size) {
  // Steps from chunk to chunk by the sizes in their headers and decodes nothing. unpacked counts
  // the bytes that the chunks passed so far give, which is the offset at which the current chunk
  // begins.
  std::vector<uint64_t> resets;
  uint64_t unpacked = 0;
  size_t at = 0;
  // A zero control byte ends an LZMA2 stream, so the caller may pass a range that reaches beyond
  // the stream.
  while (at < size && data[at] != 0) {
    uint8_t control = data[at];
    // Stored chunks: 1 resets the dictionary and 2 keeps it. Both have a three-byte header, whose
    // last two bytes hold the length minus one, high byte first. 0x00 0x09 means 10 bytes, so at
    // moves on by 13.
    if (control == 1 || control == 2) {
      if (at + 3 > size) break;
      if (control == 1) resets.push_back(unpacked);
      size_t length = ((size_t)data[at + 1] << 8 | data[at + 2]) + 1;
      unpacked += length;
      at += 3 + length;
    } else if (control >= 0x80) {
      if (at + 5 > size) break;
      if (control >= 0xE0) resets.push_back(unpacked);
      // The unpacked length minus one has 21 bits: the low five of the control byte on top, then
      // two bytes. 0xE1 0x00 0x00 gives 0x10000 + 1 = 65537.
      unpacked += ((uint64_t)(control & 0x1F) << 16 | (uint64_t)data[at + 1] << 8 | data[at + 2]) + 1;
      // Five header bytes, then the packed data, whose length is also stored minus one. From 0xC0
      // up a properties byte stands between them. 0xE0 with packed size bytes 0x00 0x09 takes 5 +
      // 10 + 1 = 16 bytes; without the extra one, the walk would take data for the next control
      // byte.
      at += 5 + ((size_t)data[at + 3] << 8 | data[at + 4]) + 1 + (control >= 0xC0 ? 1 : 0);
    } else {
      // An ASSERT can't be used in a function that returns a value, so this records the failure
      // and returns the resets found so far.
      ADD_FAILURE() << "not an LZMA2 control byte: " << (int)control << " at " << at;
      break;
    }
  }
  return resets;
}

// 7zz sees one processor under taskset and all of them without: the packages must not
// differ, and the payload's LZMA2 stream keeps the parts the stub decodes side by side.
// 144 MiB at the fast level, so that it has ten parts of 16 MiB (and 7zz, left to itself,
// would have cut the stream by the processors it saw: none on one, parts on many).
TEST_F(Cli, OneProcessorOrAllGiveTheSamePackage) {
  std::string big = scratch / "big";
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  // A fixed seed and unsigned arithmetic that wraps give the same text in every run, so the part
  // offsets don't vary.
  uint32_t state = 12345;
  uint64_t total = 0;
  for (int file = 0; file < 3; ++file) {
    std::string text;
    text.reserve(48u << 20);
    // Each file stops at the first record that reaches 48 MiB and may run a few bytes over. total
    // therefore adds up the real sizes, and the tenth part starts at 144 MiB if the sum goes
    // beyond that.
    while (text.size() < (48u << 20)) {
      state = state * 1103515245u + 12345u;
      text += "record " + std::to_string(state >> 20) + (state & 0x100 ? " ok\n" : " retried\n");
    }
    WriteText(big + "/log" + std::to_string(file) + ".txt", text);
    total += text.size();
  }
  // The file name is in the version block: one name, two folders.
  std::string one = scratch / "one/Logs.exe", all = scratch / "all/Logs.exe";
  ASSERT_EQ(mkdir((scratch / "one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch / "all").c_str(), 0755), 0);
  // The processor binding passes on to child processes, so the 7zz that qvpack starts sees one
  // processor too.
  ASSERT_EQ(RunProgram("taskset", {"-c", "0", qvpack, "build", "--level", "fast", "--payload", big, "-o", one,
                                   "--title", "Logs"},
                       &out, &err),
            0)
      << err;
  ASSERT_EQ(Run({"build", "--level", "fast", "--payload", big, "-o", all, "--title", "Logs"}), 0) << err;
  // A build of seconds, but standard error is a file here: no progress line in it.
  EXPECT_EQ(err, "");
  std::vector<uint8_t> bytes = ReadBytes(one);
  EXPECT_TRUE(bytes == ReadBytes(all)) << "the packages differ";

  PackageFacts facts;
  std::string message;
  ASSERT_EQ(ReadPackageFacts(all, &facts, &message), 0) << message;
  const size_t payloadStart = facts.overlayStart + kPackageHeaderSize;
  // Both checks guard the pointer and the length handed to the chunk walk.
  ASSERT_GT(bytes.size(), payloadStart + 32);
  size_t payloadSize = (size_t)facts.payloadSize;
  ASSERT_LE(payloadStart + payloadSize, bytes.size());
  // A 7z archive begins with a 32-byte signature header, and its packed data follows. The rest of
  // the payload includes the archive's own header as well, but the walk stops at the stream's end
  // marker before it.
  std::vector<uint64_t> resets = Lzma2DictionaryResets(&bytes[payloadStart + 32], payloadSize - 32);
  std::vector<uint64_t> parts;
  // One reset for each started 16 MiB, beginning at 0. The exact comparison also rejects
  // additional resets, which would mean a finer cut.
  for (uint64_t at = 0; at < total; at += 16u << 20) parts.push_back(at);
  EXPECT_EQ(resets, parts);
}

} // namespace

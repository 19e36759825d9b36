// archives_test.cpp: what 7zz is made to write into the payload and runtime archives.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <set>

#include <gtest/gtest.h>

#include "sevenzip/archives.h"
#include "packageformat.h"
#include "testsupport.h"

namespace {

// The payload archive of a folder as the build makes it: scanned first, as the build does.
int MakePayloadForTest(const std::string &payload, const std::string &archive, std::string *message,
                       int level = kLevelDefault) {
  PayloadListing listing;
  if (ScanPayload(payload, &listing, message) != 0) return 1;
  return MakePayloadArchive(payload, listing, level, archive, message);
}

// Sets a file's modification time (and access time) to seconds since 1970, UTC.
void SetModificationTime(const std::string &path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // A failed ASSERT leaves only this helper; the test is marked as failed but its caller goes on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// bytes or a little more of lines of records, numbered by a generator from seed: text that
// packs well but not to nothing.
std::string RecordLines(size_t bytes, uint32_t seed) {
  std::string text;
  uint32_t state = seed;
  while (text.size() < bytes) {
    state = state * 1103515245u + 12345u;
    text += "record " + std::to_string(state >> 12) + ((state >> 8) % 5 ? " open\n" : " closed\n");
  }
  return text;
}

// Prepares the input of a runtime archive with contents and times that the tests can predict: a
// library named core.dll and the files of kRuntimeDataFiles, one of them empty. Each test gets a
// scratch folder and inputs of its own, so it may delete or re-date them.
class Archives : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1); // 7zz prints times in local time
    data = scratch / "data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    library = scratch / "core.dll";
    std::string code;
    const char routine[] = "\x55\x8B\xEC\xE8\x10\x00\x00\x00\xC3"; // push ebp; mov ebp, esp; call; ret
    // The length is given because the routine holds zero bytes, at the first of which a plain
    // append would stop. Less the closing terminator it is 9 bytes, and 4000 copies make the 36000
    // that the runtime test expects as the size.
    for (int i = 0; i < 4000; ++i) code.append(routine, sizeof routine - 1);
    WriteText(library, code);
    SetModificationTime(library, 1614834367); // 2021-03-04 05:06:07
    time_t when = 1600000000;                 // 2020-09-13 12:26:40, one minute more per file
    for (const char *name : kRuntimeDataFiles) {
      std::string path = data + "/" + name;
      WriteText(path, std::string(name) == "qvfprop.dat" ? "" : std::string(500, name[2]));
      SetModificationTime(path, when);
      when += 60;
    }
  }

  ScratchFolder scratch;
  std::string data, library;
};

TEST_F(Archives, RuntimeArchiveHoldsSevenEntriesWithTheirMethods) {
  std::string archive = scratch / "runtime.7z", message;
  ASSERT_EQ(MakeRuntimeArchive(library, data, scratch.path, archive, nullptr, &message), 0) << message;

  std::vector<ListedEntry> entries = ListArchive(archive);
  std::set<std::string> names;
  for (const ListedEntry &entry : entries) names.insert(entry.Get("Path"));
  std::set<std::string> expected(kRuntimeDataFiles, kRuntimeDataFiles + kRuntimeDataFileCount);
  expected.insert("QVCore.dll");
  EXPECT_EQ(names, expected);
  // The set above hides an entry stored twice; this count shows it.
  ASSERT_EQ(entries.size(), 7u);

  std::string libraryBlock;
  std::set<std::string> dataBlocks;
  for (const ListedEntry &entry : entries) {
    std::string path = entry.Get("Path");
    EXPECT_EQ(entry.Get("Attributes"), "A") << path;
    if (path == "QVCore.dll") {
      // rfind with position 0 tests for a prefix, so the method's settings behind the colon are
      // not compared.
      EXPECT_EQ(entry.Get("Method").rfind("BCJ2 LZMA:", 0), 0u) << entry.Get("Method");
      // The source is called core.dll, so both the new name and the old time have to arrive in the
      // archive.
      EXPECT_EQ(entry.Get("Modified").rfind("2021-03-04 05:06:07", 0), 0u) << entry.Get("Modified");
      EXPECT_EQ(entry.Get("Size"), "36000");
      libraryBlock = entry.Get("Block");
      continue;
    }
    // Turns the name back into its place in the list: the file at index 2 should show 1600000000 +
    // 120, which is 12:28:40.
    int index = (int)(std::find(kRuntimeDataFiles, kRuntimeDataFiles + kRuntimeDataFileCount, path) - kRuntimeDataFiles);
    char when[32];
    time_t seconds = 1600000000 + 60 * index;
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", gmtime(&seconds));
    EXPECT_EQ(entry.Get("Modified").rfind(when, 0), 0u) << path << ": " << entry.Get("Modified");
    if (path == "qvfprop.dat") {
      EXPECT_EQ(entry.Get("Size"), "0");
      // An empty file has no packed data and thus belongs to no block.
      EXPECT_EQ(entry.Get("Block"), "");
    } else {
      EXPECT_EQ(entry.Get("Method").rfind("LZMA:", 0), 0u) << path << ": " << entry.Get("Method");
      dataBlocks.insert(entry.Get("Block"));
    }
  }
  EXPECT_EQ(dataBlocks.size(), 1u);
  EXPECT_EQ(dataBlocks.count(libraryBlock), 0u) << "the library needs a block of its own";

  std::string output;
  EXPECT_EQ(RunSevenZipCommand({"t", archive}, &output), 0) << output;
}

// The final pages of the other languages qvlng.dat carries, sorted by name after the six;
// not a document of a language it does not carry, nor a folder named like one.
TEST_F(Archives, RuntimeArchiveTakesTheOtherLanguagesDocuments) {
  WriteText(data + "/qvlng.dat", "[QVLang]\r\nEnglish\r\n1033\r\n[QVLang]\r\nSimpChinese\r\n2052\r\n"
                                 "[QVLang]\r\nGerman\r\n1031\r\n[QVLang]\r\nDutch\r\n1043\r\n"
                                 "[QVLang]\r\nKlingon\r\n0\r\n[QVLang]\r\n../x\r\n0\r\n");
  WriteText(data + "/qvfinSimpChinese.rtf", "{\\rtf1 zh}");
  WriteText(data + "/qvfinGerman.rtf", "{\\rtf1 de}");
  WriteText(data + "/qvfinFrench.rtf", "{\\rtf1 not carried}");
  ASSERT_EQ(mkdir((data + "/qvfinDutch.rtf").c_str(), 0755), 0);
  std::vector<std::string> expected(kRuntimeDataFiles, kRuntimeDataFiles + kRuntimeDataFileCount);
  expected.push_back("qvfinGerman.rtf");
  expected.push_back("qvfinSimpChinese.rtf");
  EXPECT_EQ(RuntimeDataFileNames(data), expected);

  std::string archive = scratch / "runtime.7z", message;
  ASSERT_EQ(MakeRuntimeArchive(library, data, scratch.path, archive, nullptr, &message), 0) << message;
  std::set<std::string> names;
  for (const ListedEntry &entry : ListArchive(archive)) names.insert(entry.Get("Path"));
  std::set<std::string> wanted(expected.begin(), expected.end());
  wanted.insert("QVCore.dll");
  EXPECT_EQ(names, wanted);
}

// SOURCE_DATE_EPOCH: the runtime files' own times give way to the one stated, so that
// runtime files built at different times give the same archive.
TEST_F(Archives, FixedTimeMakesTheRuntimeArchiveReproducible) {
  const int64_t epoch = 1700000000; // 2023-11-14 22:13:20
  std::string first = scratch / "first.7z", second = scratch / "second.7z", message;
  // Separate work folders, so that nothing left from the first run can help the second, and a
  // different folder path must not show in the result.
  ScratchFolder work1, work2;
  ASSERT_EQ(MakeRuntimeArchive(library, data, work1.path, first, &epoch, &message), 0) << message;
  // The inputs now have other times than in the first run while their contents stay the same, so
  // only the fixed time can make the archives equal.
  SetModificationTime(library, 1500000000);
  for (const char *name : kRuntimeDataFiles) SetModificationTime(data + "/" + name, 1400000000);
  ASSERT_EQ(MakeRuntimeArchive(library, data, work2.path, second, &epoch, &message), 0) << message;
  EXPECT_EQ(ReadBytes(first), ReadBytes(second));
  std::vector<ListedEntry> entries = ListArchive(first);
  ASSERT_EQ(entries.size(), 7u);
  for (const ListedEntry &entry : entries)
    EXPECT_EQ(entry.Get("Modified").rfind("2023-11-14 22:13:20", 0), 0u) << entry.Get("Path");
}

TEST_F(Archives, PayloadArchiveIsReproducible) {
  std::string payload = scratch / "payload", message;
  ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((payload + "/sub").c_str(), 0755), 0);
  WriteText(payload + "/sub/b.txt", std::string(5000, 'b'));
  WriteText(payload + "/a.txt", "a");
  SetModificationTime(payload + "/sub/b.txt", 1600000000);
  SetModificationTime(payload + "/a.txt", 1600000100);
  SetModificationTime(payload + "/sub", 1600000200);
  ASSERT_EQ(MakePayloadForTest(payload, scratch / "one.7z", &message), 0) << message;
  ASSERT_EQ(MakePayloadForTest(payload, scratch / "two.7z", &message), 0) << message;
  EXPECT_EQ(ReadBytes(scratch / "one.7z"), ReadBytes(scratch / "two.7z"));
}

// The encoder threads follow the processors, and only the speed may follow them: a
// payload whose data and executables blocks are both several LZMA2 parts (fast's 16 MiB)
// packs to the same bytes on one thread as on sixteen.
TEST_F(Archives, PayloadArchiveIsTheSameOnOneThreadAndOnMany) {
  std::string payload = scratch / "payload";
  ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
  std::string text = RecordLines(17u << 20, 7);
  WriteText(payload + "/records.txt", text);
  WriteText(payload + "/tool.exe", text.substr(text.size() / 3) + text.substr(0, text.size() / 3));
  std::string message;
  g_encoderThreads = 1;
  int packedOnOne = MakePayloadForTest(payload, scratch / "one.7z", &message, kLevelFast);
  g_encoderThreads = 16;
  int packedOnMany = packedOnOne == 0 ? MakePayloadForTest(payload, scratch / "many.7z", &message, kLevelFast) : 1;
  g_encoderThreads = 0;
  ASSERT_EQ(packedOnOne, 0) << message;
  ASSERT_EQ(packedOnMany, 0) << message;
  EXPECT_EQ(ReadBytes(scratch / "one.7z"), ReadBytes(scratch / "many.7z"));
}

TEST_F(Archives, RuntimeArchiveNeedsEveryInput) {
  std::string message;
  EXPECT_NE(MakeRuntimeArchive(scratch / "missing.dll", data, scratch.path, scratch / "a.7z", nullptr, &message), 0);
  EXPECT_NE(message.find(scratch / "missing.dll"), std::string::npos) << message;

  // One data file missing from the set is enough for a refusal, and the refusal must leave no
  // archive behind.
  ASSERT_EQ(unlink((data + "/qvlng.dat").c_str()), 0);
  EXPECT_NE(MakeRuntimeArchive(library, data, scratch.path, scratch / "b.7z", nullptr, &message), 0);
  EXPECT_NE(message.find(data + "/qvlng.dat"), std::string::npos) << message;
  EXPECT_FALSE(PathExists(scratch / "b.7z"));
}

TEST_F(Archives, PayloadArchiveIsOneSolidLzma2Block) {
  std::string payload = scratch / "payload";
  ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((payload + "/Varnelpkg").c_str(), 0755), 0);
  WriteText(payload + "/Varnelpkg/Varnelsetup.msi", std::string(20000, 'x'));
  WriteText(payload + "/Varnelpkg/Data1.cab", std::string(30000, 'y'));
  WriteText(payload + "/-dash.txt", "a name that looks like a switch");
  WriteText(payload + "/.hidden", "hidden files are content too");

  std::string archive = scratch / "payload.7z", message, info;
  ASSERT_EQ(MakePayloadForTest(payload, archive, &message), 0) << message;
  std::vector<ListedEntry> entries = ListArchive(archive, &info);
  std::set<std::string> names;
  for (const ListedEntry &entry : entries) {
    std::string path = entry.Get("Path");
    names.insert(path);
    EXPECT_EQ(entry.Get("Attributes"), path == "Varnelpkg" ? "D" : "A") << path;
    if (path != "Varnelpkg") {
      EXPECT_EQ(entry.Get("Block"), "0") << path;
      EXPECT_EQ(entry.Get("Method").rfind("LZMA2:", 0), 0u) << entry.Get("Method");
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"Varnelpkg", "Varnelpkg/Varnelsetup.msi", "Varnelpkg/Data1.cab",
                                          "-dash.txt", ".hidden"}));
  EXPECT_NE(info.find("Blocks = 1\n"), std::string::npos) << info;
}

TEST_F(Archives, PayloadFolderMustHoldSomething) {
  std::string payload = scratch / "empty", message;
  ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
  EXPECT_NE(MakePayloadForTest(payload, scratch / "p.7z", &message), 0);
  EXPECT_NE(message.find("empty"), std::string::npos) << message;
  EXPECT_NE(MakePayloadForTest(scratch / "nowhere", scratch / "p.7z", &message), 0);
  EXPECT_NE(message.find(scratch / "nowhere"), std::string::npos) << message;
}

TEST_F(Archives, SevenZipFailureShowsItsOutput) {
  std::string output, message;
  // The -- ends the switches, so the missing name is taken as an input. The message has to carry
  // 7zz's own output besides the exit code, as that is what names the file.
  EXPECT_NE(RunSevenZip({"a", "-t7z", scratch / "x.7z", "--", "no-such-input"}, scratch.path, &output, &message), 0);
  EXPECT_NE(message.find("7zz failed with exit code"), std::string::npos) << message;
  EXPECT_NE(message.find("no-such-input"), std::string::npos) << message;
}

// A PE image's head for machine, then x86 code (calls, as in real programs) and text.
std::string PeImage(uint16_t machine, size_t codeBytes) {
  std::string image(0x200, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = (char)0x80;
  image.replace(0x80, 4, std::string("PE\0\0", 4));
  image[0x84] = (char)(machine & 0xFF);
  image[0x85] = (char)(machine >> 8);
  for (uint32_t i = 0; image.size() < codeBytes; ++i) {
    uint32_t target = 0x1000 + (i % 97) * 0x40 - (uint32_t)image.size();
    const char call[] = {'\x55', '\x8B', '\xEC', '\xE8'};
    image.append(call, sizeof call);
    for (int k = 0; k < 4; ++k) image.push_back((char)(target >> (8 * k)));
    image += "\x5D\xC3";
  }
  return image;
}

// Executables by content or name in one BCJ2 block whose main stream is LZMA2 (the stub
// decodes its parts side by side), everything else in the LZMA2 block, at the exact
// paths given: a text whose path ends like an executable's stays text. The header is
// compressed, and 7zz extracts every byte.
TEST_F(Archives, PayloadArchivePutsExecutablesIntoOneBcj2Block) {
  std::string payload = scratch / "payload";
  struct {
    const char *path;
    std::string content;
    const char *method; // how the entry's block starts
  } files[] = {
      {"App/setup.exe", PeImage(0x014C, 60000), "BCJ2 LZMA2:"},
      {"App/helper", PeImage(0x014C, 30000), "BCJ2 LZMA2:"}, // PE content, no extension
      {"helper2", PeImage(0x8664, 20000), "BCJ2 LZMA2:"},
      {"App/arm64.dll", PeImage(0xAA64, 20000), "LZMA2:"}, // another processor's code
      {"App/old.sys", std::string(3000, 'o'), "BCJ2 LZMA2:"}, // no PE header: the name counts
      {"Docs/App/helper", std::string(4000, 'h'), "LZMA2:"},
      {"Docs/helper2", std::string(4000, 'i'), "LZMA2:"},
      {"Docs/readme.txt", std::string(9000, 'r'), "LZMA2:"},
  };
  for (const char *folder : {"", "/App", "/Docs", "/Docs/App"}) ASSERT_EQ(mkdir((payload + folder).c_str(), 0755), 0);
  for (const auto &file : files) WriteText(payload + "/" + file.path, file.content);

  std::string archive = scratch / "payload.7z", message;
  ASSERT_EQ(MakePayloadForTest(payload, archive, &message), 0) << message;
  std::vector<ListedEntry> entries = ListArchive(archive);
  EXPECT_EQ(entries.size(), 8u + 3u);
  std::set<std::string> executableBlocks;
  for (const auto &file : files) {
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const ListedEntry &e) { return e.Get("Path") == file.path; });
    ASSERT_NE(entry, entries.end()) << file.path;
    EXPECT_EQ(entry->Get("Method").rfind(file.method, 0), 0u) << file.path << ": " << entry->Get("Method");
    if (entry->Get("Method").rfind("BCJ2 ", 0) == 0) executableBlocks.insert(entry->Get("Block"));
  }
  EXPECT_EQ(executableBlocks.size(), 1u) << "the executables share one block";
  std::vector<uint8_t> bytes = ReadBytes(archive);
  EXPECT_EQ(bytes[32 + ReadLe64(&bytes[12])], 0x17) << "the header is compressed";

  std::string output, unpacked = scratch / "unpacked";
  ASSERT_EQ(RunSevenZipCommand({"x", "-o" + unpacked, archive}, &output), 0) << output;
  for (const auto &file : files)
    EXPECT_TRUE(ReadBytes(unpacked + "/" + file.path) == ReadBytes(payload + "/" + file.path)) << file.path;
}

// Each level names its own settings: fast packs larger than best, and both give a sound
// archive; an unknown name is no level.
TEST_F(Archives, LevelsTradeSizeForTime) {
  std::string payload = scratch / "payload";
  ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
  WriteText(payload + "/items.txt", RecordLines(3u << 20, 1));
  uint64_t sizes[kLevelCount] = {};
  for (int level = 0; level < kLevelCount; ++level) {
    std::string archive = scratch / (std::string(CompressionLevelName(level)) + ".7z"), message;
    ASSERT_EQ(MakePayloadForTest(payload, archive, &message, level), 0) << message;
    sizes[level] = ReadBytes(archive).size();
  }
  EXPECT_GT(sizes[kLevelFast], sizes[kLevelNormal]);
  EXPECT_GE(sizes[kLevelNormal], sizes[kLevelBest]);
  int level = -1;
  EXPECT_EQ(ParseCompressionLevel("best", &level), 0);
  EXPECT_EQ(level, kLevelBest);
  EXPECT_EQ(ParseCompressionLevel("ultra", &level), 1);
}

} // namespace

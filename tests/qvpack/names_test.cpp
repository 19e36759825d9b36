// names_test.cpp: what an author may name (versions, titles, folders, payload entries),
// the UTF-8 and UTF-16 conversions underneath, and the payload folder's walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "entryname.h"
#include "entrynamecases.h"
#include "host/hostfiles.h"
#include "texts/packagenames.h"
#include "sevenzip/payloadscan.h"
#include "testsupport.h"
#include "texts/textcodec.h"

namespace {

TEST(Names, Utf8ConversionIsStrict) {
  std::u16string wide;
  // The units add up to 11: six for the name, one for each of the two spaces, one for the euro
  // sign and two for the parcel, which needs a surrogate pair.
  EXPECT_TRUE(Utf8ToUtf16("Värnel \xE2\x82\xAC \xF0\x9F\x93\xA6", &wide));
  EXPECT_EQ(wide, u"Värnel € 📦");
  EXPECT_EQ(wide.size(), 11u) << "a character beyond U+FFFF takes two units";
  EXPECT_EQ(Utf16ToUtf8(wide), "Värnel \xE2\x82\xAC \xF0\x9F\x93\xA6");
  // In order: a lead byte alone, an overlong form of "/", an encoded surrogate (U+D800), a value
  // beyond U+10FFFF, a byte that UTF-8 does not use, and a euro sign cut short.
  for (const char *bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF", "\xE2\x82"}) {
    EXPECT_FALSE(Utf8ToUtf16(bad, &wide)) << "accepted " << bad;
    // A refused text must also clear the output. In the first round wide still holds the 11 units
    // from above, so a converter that leaves its output alone fails here.
    EXPECT_TRUE(wide.empty());
  }
}

TEST(Names, VersionIsFourNumbers) {
  uint16_t version[4];
  std::string message;
  ASSERT_EQ(ParseVersion("65535.0.10.200", version, &message), 0) << message;
  EXPECT_EQ(version[0], 65535);
  EXPECT_EQ(version[3], 200);
  // Each part must fit 16 bits, so 65536 is the first number too large, and 99999999999 does not
  // even fit 32 bits. Leading zeros, signs, spaces and letters are refused as well, all with the
  // same "four numbers" message.
  for (const char *bad : {"", "3.2.0", "3.2.0.0.1", "3.2.0.x", "3..0.0", "3.2.0.65536", "03.2.0.0", "+3.2.0.0",
                          "3.2.0.0 ", "v3.2.0.0", "3.2.0.99999999999"}) {
    EXPECT_NE(ParseVersion(bad, version, &message), 0) << bad;
    EXPECT_NE(message.find("four numbers"), std::string::npos) << message;
  }
}

TEST(Names, ResourceTextsAreOneLineThatFits) {
  std::u16string out;
  std::string message;
  std::string longest;
  for (int i = 0; i < 259; ++i) longest += "\xC3\xA4"; // 259 units of "ä"
  EXPECT_EQ(CheckResourceText("--title", longest, kStubStringUnits, &out, &message), 0) << message;
  EXPECT_EQ(out.size(), 259u);
  // What the runtime library leaves as written is taken: it is no reference.
  for (const char *plain : {"100% sure", "50%-75%", "%abc%", "%%", "% A %"})
    EXPECT_EQ(CheckResourceText("--title", plain, kStubStringUnits, &out, &message), 0) << plain << ": " << message;
  struct {
    std::string text;
    const char *expected;
  } cases[] = {
      {longest + "a", "260 UTF-16 units long"},
      {"line\nbreak", "control character"},
      {"bad \xFF utf8", "not valid UTF-8"},
      {"Product %APPTITLE%", "%NAME% reference"},
      {"%A_1%", "%NAME% reference"},
  };
  for (const auto &c : cases) {
    EXPECT_NE(CheckResourceText("--title", c.text, kStubStringUnits, &out, &message), 0) << c.text;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_EQ(message.rfind("--title", 0), 0u) << message;
  }
}

// --dest-folder and --launch take the stub's entry-name rule, and none of its cases is
// refused for another reason than the rule's.
TEST(Names, RelativePathsFollowTheStubsRule) {
  std::u16string out;
  std::string message;
  // Either separator may be given and the two may be mixed; the result has backslashes only.
  ASSERT_EQ(CheckRelativePath("--launch", "Pkg/sub\\setup.msi", 259, &out, &message), 0) << message;
  EXPECT_EQ(out, u"Pkg\\sub\\setup.msi");
  std::vector<EntryNameCase> cases;
  ASSERT_TRUE(ReadEntryNameCases(QV_ENTRY_NAME_CASES, &cases, &message)) << message;
  for (const EntryNameCase &c : cases) {
    std::string text = Utf16ToUtf8(c.name);
    int result = CheckRelativePath("--launch", text, 259, &out, &message);
    // The expected reason comes from EntryNameResultText, the rule's own wording, so changing that
    // wording does not break this test, but a refusal for some other reason does.
    if (c.expected != kEntryNameOk) {
      EXPECT_NE(result, 0) << "line " << c.line;
      EXPECT_NE(message.find(EntryNameResultText(c.expected)), std::string::npos)
          << "line " << c.line << ": " << message;
    } else if (c.name.find(u"//") == std::u16string::npos) {
      // Names with "//" that the rule accepts do not get here, because CheckRelativePath refuses
      // empty parts, as the loop below shows.
      EXPECT_EQ(result, 0) << "line " << c.line << ": " << message;
    }
  }
  // qvpack's own: what it writes into the stub is written as given, so no empty parts.
  for (const char *bad : {"Pkg\\\\x", "Pkg\\", "Pkg//x"}) {
    EXPECT_NE(CheckRelativePath("--launch", bad, 259, &out, &message), 0) << bad;
    EXPECT_NE(message.find("empty part"), std::string::npos) << message;
  }
  EXPECT_NE(CheckRelativePath("--launch", "Pkg/%TEMP%/x.msi", 259, &out, &message), 0);
  EXPECT_NE(message.find("%NAME%"), std::string::npos) << message;
}

void SetLength(const std::string &path, off_t length) {
  // Setting the length writes no data, so the 4 GiB file in the test below normally takes up
  // hardly any disk space.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, length), 0) << path;
  close(fd);
}

class PayloadScan : public ::testing::Test {
protected:
  // RefusesWhatTheStubOrWindowsCannotTake calls this again for each case. The payload folder must
  // be gone by then, since mkdir fails on a folder that exists.
  void SetUp() override {
    payload = scratch / "payload";
    ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((payload + "/Pkg").c_str(), 0755), 0);
    WriteText(payload + "/Pkg/Setup.MSI", "msi");
    WriteText(payload + "/readme.txt", "read me");
  }
  ScratchFolder scratch;
  std::string payload;
};

TEST_F(PayloadScan, ListsFoldersFilesAndSizes) {
  PayloadListing listing;
  std::string message;
  ASSERT_EQ(ScanPayload(payload, &listing, &message), 0) << message;
  ASSERT_EQ(listing.entries.size(), 3u);
  EXPECT_EQ(listing.entries[0].path, "Pkg");
  EXPECT_TRUE(listing.entries[0].isFolder);
  EXPECT_EQ(listing.entries[1].windowsPath, u"Pkg\\Setup.MSI");
  EXPECT_EQ(listing.fileBytes, 10u);
  // The payload may be past 4 GiB (only the package may not): sizes are 64-bit.
  SetLength(payload + "/disk.img", ((off_t)1 << 32) + 7);
  ASSERT_EQ(ScanPayload(payload, &listing, &message), 0) << message;
  EXPECT_EQ(listing.fileBytes, 10u + (1ull << 32) + 7);
  const PayloadEntry *found = FindPayloadFile(listing, u"pkg\\setup.msi");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->windowsPath, u"Pkg\\Setup.MSI");
  EXPECT_EQ(FindPayloadFile(listing, u"Pkg"), nullptr) << "a folder is nothing to launch";
}

// 7zz packs what a link points to, so the walk follows links to files and to folders,
// inside the payload or outside it. Only a folder that holds the link is a loop.
TEST_F(PayloadScan, FollowsSymbolicLinks) {
  std::string outside = scratch / "outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  WriteText(outside + "/inner.txt", "12345");
  WriteText(scratch / "far.bin", std::string(40, 'f'));
  ASSERT_EQ(symlink(outside.c_str(), (payload + "/linked").c_str()), 0);
  ASSERT_EQ(symlink((scratch / "far.bin").c_str(), (payload + "/Pkg/far.bin").c_str()), 0);
  // The target is resolved from payload/Pkg, so it is payload/linked, itself a link to the outside
  // folder. That folder is thus reached by two paths, and both are listed.
  ASSERT_EQ(symlink("../linked", (payload + "/Pkg/again").c_str()), 0); // a folder seen before, no loop
  PayloadListing listing;
  std::string message;
  ASSERT_EQ(ScanPayload(payload, &listing, &message), 0) << message;
  std::vector<std::string> listed;
  for (const PayloadEntry &entry : listing.entries)
    listed.push_back(entry.path + (entry.isFolder ? "/" : " " + std::to_string(entry.size)));
  // The comparison covers the order too. It is that of the bytes, with capitals first: Pkg before
  // linked, and Setup.MSI before again.
  EXPECT_EQ(listed, (std::vector<std::string>{"Pkg/", "Pkg/Setup.MSI 3", "Pkg/again/", "Pkg/again/inner.txt 5",
                                              "Pkg/far.bin 40", "linked/", "linked/inner.txt 5", "readme.txt 7"}));
  // A link counts with the size of its target, once for each path that leads there, so inner.txt
  // adds its 5 bytes twice and the sum is 60.
  EXPECT_EQ(listing.fileBytes, 3u + 5 + 40 + 5 + 7);
}

// Each fault is refused with the entry's path and what to change.
TEST_F(PayloadScan, RefusesWhatTheStubOrWindowsCannotTake) {
  std::string deep = payload + "/Pkg";
  struct {
    const char *name;
    std::function<void()> make;
    std::string named, expected;
  } cases[] = {
      {"Backslash", [&] { WriteText(payload + "/..\\..\\evil.exe", "x"); }, "..\\..\\evil.exe", "backslash"},
      {"Colon", [&] { WriteText(payload + "/a:b.txt", "x"); }, "a:b.txt", "':'"},
      {"CaseClash", [&] { WriteText(payload + "/Pkg/setup.msi", "x"); }, "Pkg/setup.msi", "letter case"},
      {"NotUtf8", [&] { WriteText(payload + "/bad\xFF.txt", "x"); }, "bad\xFF.txt", "UTF-8"},
      {"Fifo", [&] { ASSERT_EQ(mkfifo((payload + "/pipe").c_str(), 0644), 0); }, "pipe", "neither a file"},
      {"Dangling", [&] { ASSERT_EQ(symlink("nowhere", (payload + "/link").c_str()), 0); }, "link", "to nothing"},
      {"Loop", [&] { ASSERT_EQ(symlink("..", (payload + "/Pkg/up").c_str()), 0); }, "Pkg/up", "loop"},
      {"PathTooLong",
       [&] {
         // 100 + 1 + 100 + 1 + 57 = 259 units: one more than the stub takes.
         std::string a(100, 'a'), b(100, 'b');
         ASSERT_EQ(mkdir((payload + "/" + a).c_str(), 0755), 0);
         ASSERT_EQ(mkdir((payload + "/" + a + "/" + b).c_str(), 0755), 0);
         WriteText(payload + "/" + a + "/" + b + "/" + std::string(57, 'c'), "x");
       },
       std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(57, 'c'), "259 or more"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(payload);
    SetUp();
    c.make();
    PayloadListing listing;
    std::string message;
    EXPECT_NE(ScanPayload(payload, &listing, &message), 0);
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

TEST_F(PayloadScan, TheLongestPathTheStubTakesIsAccepted) {
  std::string a(100, 'a'), b(100, 'b');
  ASSERT_EQ(mkdir((payload + "/" + a).c_str(), 0755), 0);
  ASSERT_EQ(mkdir((payload + "/" + a + "/" + b).c_str(), 0755), 0);
  // One character fewer than PathTooLong above: 100 + 1 + 100 + 1 + 56 = 258. The two tests
  // together pin the limit from both sides.
  WriteText(payload + "/" + a + "/" + b + "/" + std::string(56, 'c'), "x"); // 258 units
  PayloadListing listing;
  std::string message;
  EXPECT_EQ(ScanPayload(payload, &listing, &message), 0) << message;
}

// Whether a path Linux can hold is one the stub refuses decides for the scan too, with
// the rule's reason in the message.
TEST_F(PayloadScan, RefusesTheNamesTheStubRefuses) {
  std::vector<EntryNameCase> cases;
  std::string message;
  ASSERT_TRUE(ReadEntryNameCases(QV_ENTRY_NAME_CASES, &cases, &message)) << message;
  int tried = 0;
  for (const EntryNameCase &c : cases) {
    std::string path = Utf16ToUtf8(c.name);
    // Linux has no such file: an empty name or part, "." or "..", a part over 255 bytes;
    // a backslash is refused by qvpack's own rule before the stub's is asked.
    bool holdable = !path.empty() && path[0] != '/' && path.back() != '/' && path.find("//") == std::string::npos &&
                    path.find('\\') == std::string::npos;
    size_t start = 0;
    // The loop runs to end == size so that the last part, which no slash follows, is checked too.
    // For "a/b" it looks at "a" when end is 1 and at "b" when end is 3.
    for (size_t end = 0; holdable && end <= path.size(); ++end) {
      if (end < path.size() && path[end] != '/') continue;
      std::string part = path.substr(start, end - start);
      holdable = part != "." && part != ".." && part.size() <= 255;
      start = end + 1;
    }
    if (!holdable) continue;
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + ShowName(c.name));
    ++tried;
    // The line number keeps the folders apart, so no case sees the files of another.
    std::string folder = scratch / ("case" + std::to_string(c.line));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // This makes each parent in turn, the outermost first: for "a/b/c" the folders "a" and "a/b".
    // The last part is left for the file.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      ASSERT_EQ(mkdir((folder + "/" + path.substr(0, slash)).c_str(), 0755), 0);
    WriteText(folder + "/" + path, "x");
    PayloadListing listing;
    int result = ScanPayload(folder, &listing, &message);
    if (c.expected == kEntryNameOk) {
      EXPECT_EQ(result, 0) << message;
      continue;
    }
    EXPECT_NE(result, 0);
    // For a path that is too long the scan has its own wording, the one PathTooLong expects; the
    // other reasons are the rule's text.
    const char *reason = c.expected == kEntryNameTooLong ? "259 or more" : EntryNameResultText(c.expected);
    EXPECT_NE(message.find(reason), std::string::npos) << message;
  }
  // This guards the filter above: if it dropped nearly all names, the loop would pass without
  // having tested much.
  EXPECT_GT(tried, 40) << "most of the table's names can be made on Linux";
}

// Two files of the shared table's pair in one folder: refused exactly when Windows takes
// them for one name, and both named in the message.
TEST_F(PayloadScan, LetterCasePairsAsTheRuleDecides) {
  for (const LetterCaseCase &c : LetterCaseCases(QV_LETTER_CASE_CASES)) {
    SCOPED_TRACE(ShowCase(c));
    std::string folder = scratch / ("pair" + std::to_string(c.line));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string a = Utf16ToUtf8(c.a), b = Utf16ToUtf8(c.b);
    WriteText(folder + "/" + a, "a");
    WriteText(folder + "/" + b, "b");
    PayloadListing listing;
    std::string message;
    int result = ScanPayload(folder, &listing, &message);
    if (!c.same) {
      EXPECT_EQ(result, 0) << message;
      EXPECT_EQ(listing.entries.size(), 2u);
      continue;
    }
    EXPECT_NE(result, 0);
    EXPECT_NE(message.find("letter case"), std::string::npos) << message;
    EXPECT_NE(message.find(a), std::string::npos) << message;
    EXPECT_NE(message.find(b), std::string::npos) << message;
  }
}

TEST_F(PayloadScan, MissingAndEmptyFoldersAreRefused) {
  PayloadListing listing;
  std::string message;
  // A folder that does not exist and one that holds nothing are told apart in the message, though
  // both are refused.
  EXPECT_NE(ScanPayload(scratch / "nowhere", &listing, &message), 0);
  EXPECT_NE(message.find("missing"), std::string::npos) << message;
  std::string empty = scratch / "empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  EXPECT_NE(ScanPayload(empty, &listing, &message), 0);
  EXPECT_NE(message.find("empty"), std::string::npos) << message;
}

} // namespace

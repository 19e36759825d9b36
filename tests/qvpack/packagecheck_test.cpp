// packagecheck_test.cpp: the stub's rules for an archive's entries as verify applies them:
// names, files and folders in each other's way, and the runtime's own refusals. The Wine
// package tests run cases of each through the stub itself (tests/robustness).
#include <gtest/gtest.h>

#include "entrynamecases.h"
#include "verify/packagecheck.h"
#include "texts/textcodec.h"

namespace {

struct Listed {
  const char16_t *name;
  bool isFolder;
};

ArchiveInfo Listing(const std::vector<Listed> &listed) {
  ArchiveInfo archive = ArchiveInfo();
  for (const Listed &l : listed) {
    ArchiveEntryInfo entry = ArchiveEntryInfo();
    entry.name = l.name;
    entry.isFolder = l.isFolder;
    archive.entries.push_back(entry);
  }
  return archive;
}

TEST(ArchiveEntries, FilesAndFoldersInEachOthersWay) {
  const bool F = false, D = true;
  struct {
    const char *name;
    bool runtime;
    std::vector<Listed> entries;
    const char *fault; // null: the stub writes them all
  } cases[] = {
      {"BadNameNamed", false, {{u"ok.txt", F}, {u"docs/LPT\u00B9.log", F}},
       "payload entry \"docs/LPT\u00B9.log\": a part is a Windows device name"},
      {"FileThenInside", false, {{u"a", F}, {u"a/b.txt", F}}, "it lies inside entry \"a\", a file"},
      {"InsideThenFile", false, {{u"a/b.txt", F}, {u"A", F}}, "entry \"a/b.txt\" makes a folder of that name"},
      {"FolderThenFile", true, {{u"sub", D}, {u"SUB", F}}, "entry \"sub\" makes a folder of that name"},
      // The stub skips a folder it cannot make; nothing is lost.
      {"FileThenFolder", true, {{u"a", F}, {u"a", D}, {u"a/b", D}}, nullptr},
      {"FileEndsWithSeparator", false, {{u"a/", F}}, "ends with a separator"},
      {"PayloadTwice", false, {{u"x.txt", F}, {u"X.TXT", F}}, "entry \"x.txt\" has that name too"},
      {"RuntimeTwice", true, {{u"QVCore.dll", F}, {u"qvcore.DLL", F}}, "entry \"QVCore.dll\" has that name too"},
      {"RuntimeTwiceBeyondAscii", true, {{u"\u00C4.dat", F}, {u"\u00E4.dat", F}}, "has that name too"},
      {"RuntimeSlashMakesFolders", true, {{u"sub/x.dat", F}, {u"a//b\\c/x", F}}, nullptr},
      {"RuntimeBackslashMakesNone", true, {{u"sub\\x.dat", F}}, "makes its folder \"sub\""},
      {"RuntimeBackslashBehindASlash", true, {{u"a/b\\c", F}}, "makes its folder \"a\\b\""},
      {"RuntimeBackslashIntoAFolderEntry", true, {{u"sub", D}, {u"sub\\x.dat", F}}, nullptr},
      {"PayloadBackslashMakesFolders", false, {{u"sub\\x.dat", F}}, nullptr},
  };
  for (const auto &c : cases) {
    std::string fault;
    int result = CheckArchiveEntries(Listing(c.entries), c.runtime, &fault);
    if (c.fault == nullptr) {
      EXPECT_EQ(result, 0) << c.name << ": " << fault;
    } else {
      EXPECT_EQ(result, 1) << c.name;
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
  }
}

// Payload entries whose whole names Windows takes for one, "/" and "\\" alike and letter
// case aside; the message names both, and says so of a folder and a file.
TEST(ArchiveEntries, PayloadNamesThatWindowsTakesForOne) {
  const bool F = false, D = true;
  const char *aside = " has that name too, letter case aside";
  struct {
    std::vector<Listed> entries;
    const char16_t *first, *second; // the pair refused; null: none
    const char *said;               // what the message says of first
  } cases[] = {
      {{{u"Readme.txt", F}, {u"README.TXT", F}}, u"Readme.txt", u"README.TXT", aside},
      {{{u"same.txt", F}, {u"other.txt", F}, {u"same.txt", F}}, u"same.txt", u"same.txt", " has that name too, and"},
      {{{u"Dir/a.txt", F}, {u"dir/A.txt", F}}, u"Dir/a.txt", u"dir/A.txt", aside},
      {{{u"Dir/a.txt", F}, {u"dir\\A.TXT", F}}, u"Dir/a.txt", u"dir\\A.TXT", aside},
      {{{u"dir//a.txt", F}, {u"DIR/A.txt", F}}, u"dir//a.txt", u"DIR/A.txt", aside},
      {{{u"Setup", D}, {u"SETUP", F}}, u"Setup", u"SETUP", " is a folder of the same name, letter case aside, and a"},
      {{{u"SETUP", F}, {u"Setup", D}}, u"SETUP", u"Setup", " is a file of the same name, letter case aside, and a"},
      {{{u"Setup", D}, {u"Setup", F}}, u"Setup", u"Setup", " is a folder of the same name, and a folder and a file"},
      {{{u"Docs", D}, {u"DOCS", D}}, u"Docs", u"DOCS", aside},
      {{{u"Dir/x.txt", F}, {u"DIR", D}, {u"dir/", D}}, u"DIR", u"dir/", aside},
      {{{u"\u00C4.txt", F}, {u"\u00E4.txt", F}}, u"\u00C4.txt", u"\u00E4.txt", aside},
      {{{u"\u00FF", F}, {u"\u0178", F}}, u"\u00FF", u"\u0178", aside},
      // What does not collide: a folder and what it holds, a folder entry listed again as
      // it is, one name in two folders, letters that differ beyond their case.
      {{{u"Dir", D}, {u"Dir/x.txt", F}, {u"dir/y.txt", F}}, nullptr, nullptr, nullptr},
      {{{u"Dir", D}, {u"Dir", D}, {u"Dir/", D}, {u"Dir/x.txt", F}}, nullptr, nullptr, nullptr},
      {{{u"Dir/x.txt", F}, {u"DIR", D}, {u"DIR", D}}, nullptr, nullptr, nullptr},
      {{{u"one/readme.txt", F}, {u"two/README.TXT", F}}, nullptr, nullptr, nullptr},
      {{{u"\u00C4.txt", F}, {u"A.txt", F}, {u"\u00DF.txt", F}, {u"SS.txt", F}}, nullptr, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    std::string fault;
    int result = CheckArchiveEntries(Listing(c.entries), false, &fault);
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    if (c.first == nullptr) {
      EXPECT_EQ(result, 0) << fault;
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_NE(fault.find("payload entry " + QuoteEntryName(c.second) + ": entry " + QuoteEntryName(c.first) + c.said),
              std::string::npos)
        << fault;
  }
}

// The shared table's pairs as two payload files: refused exactly when Windows takes them
// for one name.
TEST(ArchiveEntries, LetterCasePairsAsTheRuleDecides) {
  for (const LetterCaseCase &c : LetterCaseCases(QV_LETTER_CASE_CASES)) {
    SCOPED_TRACE(ShowCase(c));
    std::string fault;
    int result = CheckArchiveEntries(Listing({{c.a.c_str(), false}, {c.b.c_str(), false}}), false, &fault);
    EXPECT_EQ(result, c.same ? 1 : 0) << fault;
  }
}

} // namespace

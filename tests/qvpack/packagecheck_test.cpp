// packagecheck_test.cpp: the stub's rules for an archive's entries as verify applies them:
// names, files and folders in each other's way, and the runtime's own refusals. The Wine
// package tests run cases of each through the stub itself (tests/robustness).
#include <gtest/gtest.h>

#include "packagecheck.h"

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
      // The payload's destination may hold a file already: the stub asks, it does not refuse.
      {"PayloadTwice", false, {{u"x.txt", F}, {u"X.TXT", F}}, nullptr},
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

} // namespace

// test_casecollision.cpp: entries that Windows takes for one file or folder, letter case
// aside, found in archives that fixtures/make_casefold_archives.py makes with 7zz; and the
// letter-case rule held against the system's own comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casecollision.h"
#include "entrynamecases.h"
#include "lettercase.h"

namespace {

std::wstring EntryName(const ArchiveSession *session, UInt32 index) {
  std::wstring name(ArchiveNameLength(session, index), L'\0');
  ArchiveCopyName(session, index, &name[0]);
  name.resize(name.size() - 1);
  return name;
}

struct Opened {
  ArchiveSession session;
  int result;
  explicit Opened(const wchar_t *archive) {
    ArchiveBuildCrcTables();
    ArchivePrepare(&session);
    result = ArchiveOpenAt(&session, archive, 0);
  }
  ~Opened() { ArchiveCleanUp(&session); }
};

// Both names of the pair found, in entry order, or nothing.
std::wstring FindPair(const wchar_t *archive) {
  Opened opened(archive);
  if (opened.result != 0) return L"(open " + std::to_wstring(opened.result) + L")";
  UInt32 first = 0, second = 0;
  if (!ArchiveFindCaseCollision(&opened.session, &first, &second)) return L"";
  if (first >= second) return L"(not in entry order)";
  return EntryName(&opened.session, first) + L" | " + EntryName(&opened.session, second);
}

} // namespace

TEST(ArchiveCaseCollision, FindsTheEntriesThatNameOneFile) {
  struct Case {
    const wchar_t *archive;
    const wchar_t *pair; // either order (7zz chooses); null: none
    const wchar_t *other;
  } cases[] = {
      {L"casefold-names.7z", L"Readme.txt | README.TXT", L"README.TXT | Readme.txt"},
      {L"casefold-folderparts.7z", L"Dir/a.txt | dir/A.txt", L"dir/A.txt | Dir/a.txt"},
      {L"casefold-separators.7z", L"Dir/a.txt | dir\\A.TXT", L"dir\\A.TXT | Dir/a.txt"},
      {L"casefold-emptyparts.7z", L"dir//a.txt | DIR/A.txt", L"DIR/A.txt | dir//a.txt"},
      {L"casefold-folderfile.7z", L"Setup | SETUP", L"SETUP | Setup"},
      {L"casefold-folderspelt.7z", L"Docs | DOCS", L"DOCS | Docs"},
      {L"casefold-filetwice.7z", L"same.txt | same.txt", nullptr},
      {L"casefold-twopairs.7z", L"a.txt | A.TXT", L"A.TXT | a.txt"},
      {L"casefold-nonascii.7z", L"\u00C4.txt | \u00E4.txt", L"\u00E4.txt | \u00C4.txt"},
      {L"casefold-folderrepeated.7z", nullptr, nullptr},
      {L"casefold-differentfolders.7z", nullptr, nullptr},
      {L"casefold-nonasciidistinct.7z", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    std::wstring found = FindPair(c.archive);
    if (c.pair == nullptr)
      EXPECT_EQ(found, L"") << c.archive;
    else
      EXPECT_TRUE(found == c.pair || (c.other != nullptr && found == c.other)) << c.archive << ": " << found;
  }
}

// 100,102 entries: a hundred folders of a thousand files, and one pair.
TEST(ArchiveCaseCollision, FindsOnePairAmongAHundredThousandEntries) {
  std::wstring found = FindPair(L"casefold-many.7z");
  EXPECT_TRUE(found == L"readme.txt | README.TXT" || found == L"README.TXT | readme.txt") << found;
}

TEST(ArchiveCaseCollision, WithoutScratchMemoryFindsNone) {
  Opened opened(L"casefold-names.7z");
  ASSERT_EQ(opened.result, 0);
  opened.session.tempAllocator.Alloc = [](ISzAllocPtr, size_t) -> void * { return nullptr; };
  UInt32 first = 7, second = 7;
  EXPECT_FALSE(ArchiveFindCaseCollision(&opened.session, &first, &second));
  EXPECT_EQ(first, 7u);
  EXPECT_EQ(second, 7u);
}

// The shared table's pairs: the system compares them as the rule does.
TEST(LetterCaseRule, PairsCompareAsTheSystemComparesThem) {
  for (const LetterCaseCase &c : LetterCaseCases(QV_LETTER_CASE_CASES)) {
    int system = CompareStringOrdinal((const wchar_t *)c.a.c_str(), (int)c.a.size(), (const wchar_t *)c.b.c_str(),
                                      (int)c.b.size(), TRUE);
    EXPECT_EQ(system == CSTR_EQUAL, c.same) << ShowCase(c);
  }
}

// Every unit of the BMP: the rule's capital is the one of the system's upper-case table
// (RtlUpcaseUnicodeChar), and CompareStringOrdinal with ignore-case takes the unit and its
// capital for one.
TEST(LetterCaseRule, EveryUnitAsTheSystemsTable) {
  typedef WCHAR(WINAPI * Upcase)(WCHAR);
  Upcase upcase = (Upcase)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar");
  ASSERT_NE(upcase, nullptr);
  std::vector<unsigned> differ;
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
    wchar_t plain = (wchar_t)unit, capital = (wchar_t)UpcaseNameUnit((char16_t)unit);
    bool agrees = capital == upcase(plain) && CompareStringOrdinal(&plain, 1, &capital, 1, TRUE) == CSTR_EQUAL;
    if (!agrees) differ.push_back(unit);
  }
  std::string shown;
  for (size_t i = 0; i < differ.size() && i < 20; ++i) {
    char text[16];
    snprintf(text, sizeof text, " U+%04X", differ[i]);
    shown += text;
  }
  EXPECT_TRUE(differ.empty()) << differ.size() << " units differ:" << shown;
}

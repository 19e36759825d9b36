// entryname_test.cpp: CheckEntryName against the shared table of cases, which the Wine
// package tests run through the stub and qvpack verify as well.
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "entryname.h"
#include "entrynamecases.h"

namespace {

std::vector<EntryNameCase> ReadCases() {
  std::vector<EntryNameCase> cases;
  std::string message;
  EXPECT_TRUE(ReadEntryNameCases(QV_ENTRY_NAME_CASES, &cases, &message)) << message;
  return cases;
}

// Each name is checked in a buffer of exactly its length, so that a read past the
// terminator fails under the address sanitizer.
int CheckExactly(const std::u16string &name) {
  std::vector<char16_t> units(name.begin(), name.end());
  units.push_back(0);
  return CheckEntryName(units.data());
}

TEST(EntryName, EveryCaseOfTheSharedTable) {
  std::vector<EntryNameCase> cases = ReadCases();
  ASSERT_FALSE(cases.empty());
  std::set<int> rules;
  for (const EntryNameCase &c : cases) {
    EXPECT_EQ(CheckExactly(c.name), c.expected)
        << "line " << c.line << ": \"" << ShowName(c.name) << "\" should be " << c.verdict << ", is \""
        << EntryNameResultText(CheckExactly(c.name)) << "\"";
    rules.insert(c.expected);
  }
  // A rule without a case would go untested through the stub too.
  for (int rule = kEntryNameOk; rule <= kEntryNamePartTooLong; ++rule)
    EXPECT_EQ(rules.count(rule), 1u) << "no case of \"" << EntryNameResultText(rule) << "\"";
}

// Every separator and every position of a refused part: the rule holds for the name as a
// whole, not only for its first part.
TEST(EntryName, RefusedPartsAreRefusedAnywhereInTheName) {
  for (const EntryNameCase &c : ReadCases()) {
    // A folder in front changes what the whole-name rules see (its length, its start).
    if (c.expected == kEntryNameOk || c.expected == kEntryNameEmpty || c.expected == kEntryNameAbsolute ||
        c.expected == kEntryNameTooLong || c.expected == kEntryNamePartTooLong)
      continue;
    for (const char16_t *folder : {u"dir/", u"dir\\", u"a/b\\"}) {
      std::u16string nested = folder + c.name;
      EXPECT_EQ(CheckExactly(nested), c.expected) << "line " << c.line << ": " << ShowName(nested);
    }
  }
}

} // namespace

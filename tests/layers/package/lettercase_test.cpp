// lettercase_test.cpp: the letter-case rule against the shared table of pairs, which the
// Wine tests run through the system's own comparison, qvpack and the stub as well; and
// the properties every upper-case table of Windows has.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entrynamecases.h"
#include "lettercase.h"

namespace {

TEST(LetterCase, EveryPairOfTheSharedTable) {
  for (const LetterCaseCase &c : LetterCaseCases(QV_LETTER_CASE_CASES)) {
    SCOPED_TRACE(ShowCase(c));
    bool same = c.a.size() == c.b.size() && NamesMatchIgnoringCase(c.a.data(), c.b.data(), c.a.size());
    EXPECT_EQ(same, c.same);
    // Folded in place, the two names are equal exactly when the rule says so.
    std::u16string a(c.a), b(c.b);
    UpcaseName(&a[0], a.size());
    UpcaseName(&b[0], b.size());
    EXPECT_EQ(a == b, c.same);
  }
}

// A capital is its own capital, and the units of surrogate pairs and everything but the
// letters a to z of ASCII stay as they are: a run of the table with a wrong difference or
// step breaks one of these.
TEST(LetterCase, CapitalsAreFixedPoints) {
  int mapped = 0;
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
    char16_t capital = UpcaseNameUnit((char16_t)unit);
    if (capital != unit) ++mapped;
    EXPECT_EQ(UpcaseNameUnit(capital), capital) << std::hex << unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      EXPECT_EQ(capital, unit) << std::hex << unit;
    }
    if (unit < 0x80) {
      EXPECT_EQ(capital, unit >= 'a' && unit <= 'z' ? unit - 32 : unit) << std::hex << unit;
    }
  }
  // Unicode 15.0 gives 1163 units a capital of their own: a table cut short or a lookup
  // that misses runs gives fewer.
  EXPECT_EQ(mapped, 1163);
}

} // namespace

// controltext_test.cpp: which characters the log, the messages and qvpack's output show
// escaped, and the escape itself.
#include <gtest/gtest.h>

#include <string>

#include "controltext.h"

TEST(ControlText, LineAndDirectionControlsAndNothingElse) {
  // Both ends of each run stand here, 0x0000 and 0x001F, 0x007F and 0x009F, 0x202A and 0x202E,
  // 0x2066 and 0x2069, so a range check that is off by one fails here or among the neighbours
  // below.
  const char16_t escaped[] = {0x0000, 0x0007, 0x000A, 0x000D, 0x001B, 0x001F, 0x007F, 0x0080, 0x0085, 0x009F,
                              0x061C, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202D, 0x202E, 0x2066, 0x2069};
  for (char16_t unit : escaped) EXPECT_TRUE(IsLineOrDirectionControl(unit)) << std::hex << (unsigned)unit;
  // Their neighbours, and characters that merely look unusual, stay as they are.
  const char16_t kept[] = {0x0020, 0x007E, 0x00A0, 0x00E4, 0x061B, 0x061D, 0x200B, 0x200D, 0x2010, 0x2027,
                           0x202F, 0x2065, 0x206A, 0xFEFF, 0xD83D, 0xDE00, 0xFFFD};
  // 0xD83D and 0xDE00 are surrogate halves: units are judged singly, so both must pass for a
  // character beyond 0xFFFF to stay whole.
  for (char16_t unit : kept) EXPECT_FALSE(IsLineOrDirectionControl(unit)) << std::hex << (unsigned)unit;
}

TEST(ControlText, EscapeIsFourUpperCaseDigits) {
  struct Case {
    char16_t unit;
    const char16_t *written;
  } cases[] = {{0x0000, u"<U+0000>"}, {0x000A, u"<U+000A>"}, {0x0085, u"<U+0085>"}, {0x202E, u"<U+202E>"},
               {0x2069, u"<U+2069>"}};
  for (const Case &c : cases) {
    char16_t out[kControlEscapeUnits + 1] = {};
    // The marker takes the place of a terminator, so the comparison below must give the length
    // itself.
    out[kControlEscapeUnits] = u'#';
    WriteControlEscape(c.unit, out);
    EXPECT_EQ(std::u16string(c.written), std::u16string(out, kControlEscapeUnits));
    EXPECT_EQ(u'#', out[kControlEscapeUnits]) << "nothing is written past the escape";
  }
}

TEST(ControlText, FoundAnywhereInAText) {
  std::u16string name = u"Exit code 0.txt";
  EXPECT_FALSE(HoldsLineOrDirectionControl(name.data(), name.size()));
  for (size_t at : {size_t(0), size_t(4), name.size()}) {
    // A fresh copy each round keeps one control per text, so every position is proven alone.
    std::u16string forged = name;
    forged.insert(at, 1, u'\u2028');
    EXPECT_TRUE(HoldsLineOrDirectionControl(forged.data(), forged.size())) << at;
    // Only the given length is looked at.
    if (at == name.size()) {
      // The control sits at index 15, just past the 15 units passed.
      EXPECT_FALSE(HoldsLineOrDirectionControl(forged.data(), name.size()));
    }
  }
}

// localformat.cpp: FormatLocalNumber.
#include "localformat.h"

#include <windows.h>

// The digits of value with a "." before the last decimals of them, as GetNumberFormatEx
// reads a number.
static void WritePlain(uint64_t value, int decimals, wchar_t *out, size_t capacity) {
  wchar_t digits[32];
  int count = 0;
  // Collects the digits from the lowest up, and goes on past a value of 0 until a digit stands
  // before the point. 5 with two decimals gives '5', '0', '.', '0', which reversed reads "0.05".
  do {
    if (count == decimals && decimals > 0) digits[count++] = L'.';
    digits[count++] = (wchar_t)(L'0' + value % 10);
    value /= 10;
  } while (value != 0 || count <= decimals + (decimals > 0 ? 1 : 0));
  size_t used = 0;
  // Stops one unit early to leave room for the terminator, so a short buffer loses the lowest
  // digits.
  for (int i = count - 1; i >= 0 && used + 1 < capacity; --i) out[used++] = digits[i];
  out[used] = 0;
}

void FormatLocalNumber(uint64_t value, int decimals, wchar_t *out, size_t capacity) {
  wchar_t plain[32];
  WritePlain(value, decimals, plain, 32);
  wchar_t grouping[16] = {}, decimal[8] = {}, thousand[8] = {};
  NUMBERFMTW format = {};
  format.NumDigits = (UINT)decimals;
  format.LeadingZero = 1;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousand;
  format.NegativeOrder = 1;
  // "3;0" is a grouping of 3 (every three digits), "3;2;0" one of 32.
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SGROUPING, grouping, 16) != 0 &&
      GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8) != 0 &&
      GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, thousand, 8) != 0) {
    UINT groups = 0;
    wchar_t last = 0;
    for (const wchar_t *unit = grouping; *unit != 0; ++unit)
      if (*unit >= L'0' && *unit <= L'9') groups = groups * 10 + (UINT)((last = *unit) - L'0');
    // The digits are read as one number first: "3;0" gives 30 and, ending in 0, becomes 3; "3;2;0"
    // gives 320, then 32. A plain "3" becomes 30, which groups once without repeating.
    format.Grouping = last == L'0' ? groups / 10 : groups * 10;
    if (GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, plain, &format, out, (int)capacity) != 0) return;
  }
  // Reached when a locale query or the formatting fails: the text keeps its "." and has no
  // grouping.
  size_t used = 0;
  for (; plain[used] != 0 && used + 1 < capacity; ++used) out[used] = plain[used];
  out[used] = 0;
}

// numbertext.cpp: writing and reading decimal numbers, hexadecimal digits, and comparing texts by units.
#include "numbertext.h"

void WriteDecimal(int value, wchar_t *text) {
  // The magnitude as unsigned, so that INT_MIN is written correctly.
  if (value < 0) *text++ = L'-';
  WriteUnsignedDecimal(value < 0 ? 0u - (unsigned)value : (unsigned)value, text);
}

int64_t ReadDecimal64(const wchar_t *text, bool *outOfRange) {
  *outOfRange = false;
  const wchar_t *p = text;
  while (*p == L' ' || (*p >= 9 && *p <= 13)) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  uint64_t magnitude = 0;
  // The limit of the magnitude: 2^63 - 1, or 2^63 for a negative number.
  uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    unsigned digit = (unsigned)(*p - L'0');
    if (magnitude > (limit - digit) / 10) {
      *outOfRange = true;
      return 0;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return magnitude == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)magnitude;
  return (int64_t)magnitude;
}

int ReadDecimal32(const wchar_t *text) {
  bool outOfRange = false;
  int64_t value = ReadDecimal64(text, &outOfRange);
  // A number too large for the exit code is clamped rather than wrapped, so that it
  // never turns into an unrelated (possibly 0, "success") code.
  if (outOfRange) {
    const wchar_t *p = text;
    while (*p == L' ' || (*p >= 9 && *p <= 13)) ++p;
    return *p == L'-' ? INT32_MIN : INT32_MAX;
  }
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return (int)value;
}

int CompareUnits(const wchar_t *a, const wchar_t *b) {
  for (;; ++a, ++b) {
    unsigned ua = (unsigned short)*a, ub = (unsigned short)*b;
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
}

void WriteUnsignedDecimal(uint32_t value, wchar_t *text) {
  wchar_t digits[10];
  int count = 0;
  do {
    digits[count++] = (wchar_t)(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = 0;
}

void WriteHex8(wchar_t *out, uint32_t value) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
}

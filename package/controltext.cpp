// controltext.cpp: IsLineOrDirectionControl, WriteControlEscape, HoldsLineOrDirectionControl.
#include "controltext.h"

bool IsLineOrDirectionControl(char16_t unit) {
  if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return true;
  if (unit == 0x061C || unit == 0x200E || unit == 0x200F) return true;
  if (unit >= 0x2028 && unit <= 0x202E) return true;
  return unit >= 0x2066 && unit <= 0x2069;
}

void WriteControlEscape(char16_t unit, char16_t *out) {
  out[0] = u'<';
  out[1] = u'U';
  out[2] = u'+';
  for (int i = 0; i < 4; ++i) {
    unsigned digit = (unit >> (12 - 4 * i)) & 0xF;
    out[3 + i] = (char16_t)(digit < 10 ? u'0' + digit : u'A' + digit - 10);
  }
  out[7] = u'>';
}

bool HoldsLineOrDirectionControl(const char16_t *text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (IsLineOrDirectionControl(text[i])) return true;
  return false;
}

// text.h: growable UTF-16 texts and the character classes that the evaluator and the
// data file readers share.
#pragma once

#include "textlimits.h"

// The longest text the library builds (units, terminator excluded). A text that would grow
// beyond it is cut there; this bounds what a cyclic or self-multiplying variable can cost.
enum { kMaxTextUnits = kCoreTextUnits };

// A heap text. data is null until the first append; length excludes the terminator that
// always follows the units once data is set. cut is set when an append did not fit (the
// limit above, or no memory); the text then holds what fitted.
struct Text {
  wchar_t *data;
  int length;
  int capacity;
  bool cut;
};

void TextInit(Text *text);
void TextFree(Text *text);
void TextClear(Text *text);
// Appends count units (all of them, or as many as fit; see Text::cut). Returns false when
// not all of them were appended.
bool TextAppend(Text *text, const wchar_t *units, int count);
bool TextAppendString(Text *text, const wchar_t *string);
bool TextAppendUnit(Text *text, wchar_t unit);
// The text as a terminated string; "" while nothing was appended.
const wchar_t *TextString(const Text *text);

// Units of a variable name: upper-case letters A to Z, digits and underscore. Keeping lower
// case out lets printf-style templates ("%lld", "%02d") pass evaluation unchanged.
inline bool IsNameUnit(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'0' && unit <= L'9') || unit == L'_';
}

// Units of a language key after its "#": the letters A to Z and a to z.
inline bool IsKeyUnit(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

inline wchar_t FoldAsciiCase(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') ? (wchar_t)(unit + (L'a' - L'A')) : unit;
}

int StringLength(const wchar_t *string); // 0 for a null pointer
// A heap copy of count units with a terminator, or null when memory runs out.
wchar_t *CopyUnits(const wchar_t *units, int count);

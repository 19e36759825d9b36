// text.h: growable UTF-16 texts, their unit, and the character classes that the evaluator
// and the data file readers share.
#pragma once

#include "textlimits.h"

// A UTF-16 unit of the library's texts: wchar_t where it is 16 bits (Windows, where the
// exported operations take wchar_t strings, and the fuzz targets' -fshort-wchar builds),
// char16_t on a host whose wchar_t is 32 bits (qvpack measures texts with this code).
// TEXT_UNITS("...") is a literal of them.
#if __SIZEOF_WCHAR_T__ == 2
typedef wchar_t TextUnit;
#define TEXT_UNITS(literal) L##literal
#else
typedef char16_t TextUnit;
#define TEXT_UNITS(literal) u##literal
#endif
static_assert(sizeof(TextUnit) == 2, "the library's texts are UTF-16");

// The longest text the library builds (units, terminator excluded). A text that would grow
// beyond it is cut there; this bounds what a cyclic or self-multiplying variable can cost.
enum { kMaxTextUnits = kCoreTextUnits };

// A heap text. data is null until the first append; length excludes the terminator that
// always follows the units once data is set. cut is set when an append did not fit (the
// limit above, or no memory); the text then holds what fitted.
struct Text {
  TextUnit *data;
  int length;
  int capacity;
  bool cut;
};

void TextInit(Text *text);
void TextFree(Text *text);
void TextClear(Text *text);
// Appends count units (all of them, or as many as fit; see Text::cut). Returns false when
// not all of them were appended.
bool TextAppend(Text *text, const TextUnit *units, int count);
bool TextAppendString(Text *text, const TextUnit *string);
bool TextAppendUnit(Text *text, TextUnit unit);
// The text as a terminated string; "" while nothing was appended.
const TextUnit *TextString(const Text *text);

// Units of a variable name: upper-case letters A to Z, digits and underscore. Keeping lower
// case out lets printf-style templates ("%lld", "%02d") pass evaluation unchanged.
inline bool IsNameUnit(TextUnit unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'0' && unit <= L'9') || unit == L'_';
}

// Units of a language key after its "#": the letters A to Z and a to z.
inline bool IsKeyUnit(TextUnit unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

inline TextUnit FoldAsciiCase(TextUnit unit) {
  return (unit >= L'A' && unit <= L'Z') ? (TextUnit)(unit + (L'a' - L'A')) : unit;
}

// A routine told of a language key (the letters after its "#"): one an evaluation
// resolved, or one a language holds.
typedef void (*LanguageKeyRoutine)(void *context, const TextUnit *key, int length);

int StringLength(const TextUnit *string); // 0 for a null pointer
// A heap copy of count units with a terminator, or null when memory runs out.
TextUnit *CopyUnits(const TextUnit *units, int count);

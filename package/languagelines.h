// languagelines.h: how a line of qvlng.dat is read, the one copy that the runtime
// library's reader (qvcore/language.cpp) and qvpack's (qvpack/texts/languagedata.cpp),
// which rewrites the file line by line, both decide with. Lines are UTF-16 units without
// their line end.
#pragma once

#include <stddef.h>

// Whether line opens a language: "[QVLang]", letter case aside, blanks and tabs behind it
// allowed.
bool IsLanguageSectionLine(const char16_t *line, size_t count);

// Whether line is an entry: "#", the letters A to Z and a to z of its key, "=", and its
// text up to the line's end (which may be empty). Returns the number of the key's
// letters, which follow the "#"; 0 for a line that is no entry.
size_t LanguageEntryKeyLength(const char16_t *line, size_t count);

// Units of a language key after its "#".
inline bool IsLanguageKeyUnit(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

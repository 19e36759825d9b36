// textcodec.h: UTF-8 (the command line, file names) to UTF-16 (the stub's resources and
// the archives' entry names) and back.
#pragma once

#include <string>

// Converts strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
// returns false, with *out emptied, for anything else.
bool Utf8ToUtf16(const std::string &text, std::u16string *out);

// Converts UTF-16; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string &text);

// Upper-cases ASCII letters only: what Windows folds when it compares file names is wider,
// but the names a package author gives differ, if at all, in ASCII letters.
std::u16string FoldAsciiCase(const std::u16string &text);

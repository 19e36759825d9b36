// textcodec.h: UTF-8 (the command line, file names) to UTF-16 (the stub's resources and
// the archives' entry names) and back.
#pragma once

#include <string>

// Converts strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
// returns false, with *out emptied, for anything else.
bool Utf8ToUtf16(const std::string &text, std::u16string *out);

// Converts UTF-16; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string &text);

// Upper-cases ASCII letters only: enough for the suffixes qvpack looks for (".msi").
std::u16string FoldAsciiCase(const std::u16string &text);

// Upper-cases each UTF-16 unit by its simple Unicode mapping (one unit to one, no
// context: "ß" stays, "ä" is "Ä"), close to how Windows folds file names when it compares
// them; units of surrogate pairs stay as they are. The mapping is the C library's in the
// C.UTF-8 locale; without that locale only ASCII and Latin-1 letters are folded.
std::u16string FoldNameCase(const std::u16string &text);

// An entry name for a message: in double quotes, as UTF-8, with control units and the
// quote written as \xHH so that the name cannot break the line or the quotes.
std::string QuoteEntryName(const std::u16string &name);

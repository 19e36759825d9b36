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

// Each unit as Windows compares file names with letter case aside: the package core's
// letter-case rule (package/lettercase.h), which the stub decides with too.
std::u16string FoldNameCase(const std::u16string &text);

// text with each line or direction control written as its visible escape "<U+XXXX>",
// the stub's rule (controltext.h): for messages, which a terminal or a log reader would
// otherwise obey.
std::u16string ShowableText(const std::u16string &text);

// The same for UTF-8 text (a title, a URL, a path from the command line); text that is no
// UTF-8 has each byte outside printable ASCII written as "<HH>".
std::string ShowableUtf8(const std::string &text);

// ShowableUtf8 line by line: the line breaks between the lines of a message stay.
std::string ShowableLines(const std::string &text);

// An entry name for a message: in double quotes, as UTF-8, its line and direction
// controls escaped (ShowableText) and the quote written as \x22, so that the name cannot
// break the line, turn the text around or close the quotes.
std::string QuoteEntryName(const std::u16string &name);

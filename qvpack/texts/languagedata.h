// languagedata.h: qvlng.dat read by the rules of QVCore's reader (package/languagelines.h),
// so that qvpack can take languages out of it, set texts in it and write it again, and
// "qvpack inspect" can list what a package carries.
//
// The file: a "[QVLang]" line (letter case aside, blanks and tabs behind it allowed), the
// language's name line, its decimal Windows language id line, then "#key=text" entries
// up to the next "[QVLang]" line; any other line is passed over. The key is the letters
// A to Z and a to z after "#", matched with letter case aside; the first entry of a key
// counts. Lines end in CR LF, LF or a lone CR.
#pragma once

#include <stddef.h>

#include <set>
#include <string>
#include <vector>

#include "textlimits.h" // kCoreDataFileBytes: a larger qvlng.dat holds no language

struct LanguageLine {
  std::string text;   // UTF-8, without its line end
  std::string ending; // "\r\n", "\n", "\r", or "" for the file's last line
};

struct LanguageSection {
  size_t firstLine;                // the file's line number (from 1) of its "[QVLang]" line
  std::vector<LanguageLine> lines; // that line, the name and id lines, then the rest up to the next section
  std::string name;                // the name line as it stands
  long id;                         // the id line as a decimal number, or -1 when it is none
};

struct LanguageFile {
  bool utf8Mark; // it started with the UTF-8 byte order mark, and is written with it
  std::vector<LanguageSection> sections;
};

// Reads a qvlng.dat: UTF-8 with or without byte order mark, or UTF-16 LE with its mark
// (turned into UTF-8). Returns 0, or 1 with *problem for a file in a code page (its first
// line that is not UTF-8 named) or one that does not start with a "[QVLang]" line.
int ParseLanguageFile(const std::string &bytes, LanguageFile *file, std::string *problem);

// The file's bytes: UTF-8, every line as it was read; a line added, or one that was last
// and is no longer, ends as the first line of its section does.
std::string WriteLanguageFile(const LanguageFile &file);

// Whether line is an entry by QVCore's rule; *key and *text get its parts.
bool ParseEntryLine(const std::string &line, std::string *key, std::string *text);
// A key folded for matching: ASCII letters in lower case.
std::string FoldKey(const std::string &key);

// Whether the section has key; *text gets the text of its first entry.
bool FindSectionText(const LanguageSection &section, const std::string &key, std::string *text);
// Adds the folded keys of the section's entries to *keys.
void CollectSectionKeys(const LanguageSection &section, std::set<std::string> *keys);

// The comment line that heads the texts an author set in a section (QVCore passes it
// over); inspect lists the entries behind it.
extern const char kSetTextsMarker[];

struct LanguageText {
  std::string key;  // as written, without "#"
  std::string text; // UTF-8
};

// Adds entries at the section's end, or in front of kSetTextsMarker where it has one.
void AddSectionEntries(LanguageSection *section, const std::vector<LanguageText> &entries);
// Sets texts: every entry of their keys leaves the section, and they follow at its end
// behind kSetTextsMarker. The section has its name and id lines.
void SetSectionTexts(LanguageSection *section, const std::vector<LanguageText> &texts);
// The entries behind the section's kSetTextsMarker, in order.
std::vector<LanguageText> ListSetTexts(const LanguageSection &section);

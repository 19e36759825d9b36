// textsfile.cpp: ParseTextsFile.
#include "texts/textsfile.h"

#include <stdint.h>
#include <stdio.h>

#include <map>

#include "texts/languagedata.h"
#include "texts/textcodec.h"

// Turns the bytes of a texts file into entries and stops at the first line at fault.
// ParseTextsFile splits the lines and checks each for UTF-8 before ReadEntry takes it apart, which
// lets ReadEntry rely on whole characters. A map of folded keys finds repeated ones, and
// TextsLineMessage puts file and line in front of each reason. After a failure the output still
// holds the entries read before the fault.
std::string TextsLineMessage(const std::string &fileName, size_t line, const std::string &what) {
  return fileName + ":" + std::to_string(line) + ": " + what;
}

// Compares ranges instead of calling isalpha, whose answer depends on the locale and which must
// not be given a negative char.
static bool IsKeyLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

static std::string UnitName(char16_t unit) {
  char name[8];
  snprintf(name, sizeof name, "U+%04X", (unsigned)unit);
  return name;
}

// Why line is no entry, or "" when it is one; *key and *text get its parts.
static std::string ReadEntry(const std::string &line, std::string *key, std::string *text) {
  // line[0] exists because the caller has already passed over empty and blank lines.
  if (line[0] != '#') {
    bool indented = line[0] == ' ' || line[0] == '\t';
    return indented ? "an entry starts with \"#\" at the start of its line, without blanks in front"
                    : "not an entry (#key=text), a comment (;) or a blank line";
  }
  size_t end = 1;
  while (end < line.size() && IsKeyLetter(line[end])) end++;
  if (end == 1) return "\"#\" must be followed by the key (the letters A to Z and a to z) and \"=\"";
  if (end == line.size()) return "\"=\" and the text are missing after #" + line.substr(1);
  if (line[end] != '=') {
    uint8_t next = (uint8_t)line[end];
    size_t length = 1; // the whole character, also one of several bytes
    while (end + length < line.size() && ((uint8_t)line[end + length] & 0xC0) == 0x80) length++;
    std::string shown = next < 0x20 || next == 0x7F ? UnitName(next) : "\"" + line.substr(end, length) + "\"";
    return "a key holds the letters A to Z and a to z only, and \"=\" follows it: #" + line.substr(1, end - 1) +
           " is followed by " + shown;
  }
  *key = line.substr(1, end - 1);
  *text = line.substr(end + 1);
  std::u16string units;
  // The result needs no check: the caller has decoded the whole line, and a cut behind "=" splits
  // no character.
  Utf8ToUtf16(*text, &units);
  for (char16_t unit : units)
    if (unit < 0x20 || unit == 0x7F)
      return "the text holds a control character (" + UnitName(unit) +
             "), which cannot be written in a text" + (unit == u'\r' ? " (a line ends in LF or CR LF)" : "");
  return "";
}

int ParseTextsFile(const std::string &fileName, const std::string &bytes, std::vector<AuthorText> *texts,
                   std::string *message) {
  texts->clear();
  std::map<std::string, size_t> firstLines; // folded key -> its line
  size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (size_t number = 1; at < bytes.size(); ++number) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    // Without a final LF this lands one past the size, which ends the loop; a final LF adds no
    // empty line to the count.
    at = end + 1;
    // Takes off one CR only; a further one in a text is reported by ReadEntry as a control
    // character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::u16string units;
    if (!Utf8ToUtf16(line, &units)) {
      *message = TextsLineMessage(fileName, number, "not UTF-8: save the file in UTF-8");
      return 1;
    }
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';') continue;
    AuthorText entry;
    entry.line = number;
    std::string why = ReadEntry(line, &entry.key, &entry.text);
    if (!why.empty()) {
      *message = TextsLineMessage(fileName, number, why);
      return 1;
    }
    // emplace leaves an existing element alone, so a repeated key still finds the line of its
    // first use.
    auto earlier = firstLines.emplace(FoldKey(entry.key), number);
    if (!earlier.second) {
      *message = TextsLineMessage(fileName, number,
                                  "#" + entry.key + " is given twice (first on line " +
                                      std::to_string(earlier.first->second) + "): give each key once");
      return 1;
    }
    texts->push_back(entry);
  }
  return 0;
}

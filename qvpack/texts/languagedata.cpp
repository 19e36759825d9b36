// languagedata.cpp: reading, changing and writing qvlng.dat line by line, so that what
// qvpack does not change stays byte for byte as it was.
#include "texts/languagedata.h"

#include <stdint.h>

#include "hostevaluation.h" // the runtime library's fold of a key's letters
#include "languagelines.h"
#include "texts/textcodec.h"

const char kSetTextsMarker[] = "; set by qvpack --texts";

static const char kUtf8Mark[] = "\xEF\xBB\xBF";

// The lines are UTF-8 here, and QVCore's rules (package/languagelines.h) are read on
// their UTF-16 units; what those rules look at ("[QVLang]", "#", the key's letters, "=")
// is ASCII, which stands at the same places in both.
static std::u16string LineUnits(const std::string &line) {
  std::u16string units;
  Utf8ToUtf16(line, &units);
  return units;
}

static bool IsSectionLine(const std::string &line) {
  std::u16string units = LineUnits(line);
  return IsLanguageSectionLine(units.data(), units.size());
}

// Keys are matched as the runtime library matches them: ASCII letters without case.
std::string FoldKey(const std::string &key) {
  std::string folded = key;
  for (char &c : folded)
    if ((unsigned char)c < 0x80) c = (char)FoldAsciiCase((TextUnit)c);
  return folded;
}

bool ParseEntryLine(const std::string &line, std::string *key, std::string *text) {
  std::u16string units = LineUnits(line);
  size_t keyLength = LanguageEntryKeyLength(units.data(), units.size());
  if (keyLength == 0) return false;
  *key = line.substr(1, keyLength);
  *text = line.substr(keyLength + 2);
  return true;
}

// "1033", blanks and tabs around it allowed; -1 for anything else.
static long ParseId(const std::string &line) {
  size_t i = 0, end = line.size();
  while (i < end && (line[i] == ' ' || line[i] == '\t')) i++;
  while (end > i && (line[end - 1] == ' ' || line[end - 1] == '\t')) end--;
  if (i == end || end - i > 9) return -1;
  long id = 0;
  for (; i < end; i++) {
    if (line[i] < '0' || line[i] > '9') return -1;
    id = id * 10 + (line[i] - '0');
  }
  return id;
}

int ParseLanguageFile(const std::string &bytes, LanguageFile *file, std::string *problem) {
  *file = LanguageFile();
  std::string text;
  if (bytes.size() >= 2 && (uint8_t)bytes[0] == 0xFF && (uint8_t)bytes[1] == 0xFE) {
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units.push_back((char16_t)((uint8_t)bytes[i] | ((uint8_t)bytes[i + 1] << 8)));
    text = Utf16ToUtf8(units);
  } else if (bytes.compare(0, 3, kUtf8Mark) == 0) {
    file->utf8Mark = true;
    text = bytes.substr(3);
  } else {
    text = bytes;
  }
  std::vector<LanguageLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    LanguageLine line{text.substr(at, end - at), ""};
    if (end < text.size()) line.ending = text.compare(end, 2, "\r\n") == 0 ? "\r\n" : text.substr(end, 1);
    std::u16string units;
    if (!Utf8ToUtf16(line.text, &units)) {
      *problem = "line " + std::to_string(lines.size() + 1) +
                 " is not UTF-8: qvpack rewrites a qvlng.dat in UTF-8 (or UTF-16) only; save it as UTF-8";
      return 1;
    }
    at = end + line.ending.size();
    lines.push_back(line);
  }
  if (lines.empty() || !IsSectionLine(lines[0].text)) {
    *problem = "it holds no language: its first line is not [QVLang]";
    return 1;
  }
  // As QVCore reads it: the two lines after a section line are its name and its id,
  // whatever they hold; the section's entries run up to the next section line.
  for (size_t i = 0; i < lines.size();) {
    LanguageSection section;
    section.firstLine = i + 1;
    size_t end = i + 1;
    for (int k = 0; k < 2 && end < lines.size(); ++k) end++;
    while (end < lines.size() && !IsSectionLine(lines[end].text)) end++;
    section.lines.assign(lines.begin() + (long)i, lines.begin() + (long)end);
    section.name = section.lines.size() > 1 ? section.lines[1].text : "";
    section.id = section.lines.size() > 2 ? ParseId(section.lines[2].text) : -1;
    file->sections.push_back(section);
    i = end;
  }
  return 0;
}

// The line end of lines qvpack adds to a section.
static std::string SectionNewline(const LanguageSection &section) {
  return section.lines.empty() || section.lines[0].ending.empty() ? "\r\n" : section.lines[0].ending;
}

std::string WriteLanguageFile(const LanguageFile &file) {
  std::string bytes = file.utf8Mark ? kUtf8Mark : "";
  for (size_t s = 0; s < file.sections.size(); ++s) {
    const LanguageSection &section = file.sections[s];
    for (size_t i = 0; i < section.lines.size(); ++i) {
      const LanguageLine &line = section.lines[i];
      bool last = s + 1 == file.sections.size() && i + 1 == section.lines.size();
      bytes += line.text + (line.ending.empty() && !last ? SectionNewline(section) : line.ending);
    }
  }
  return bytes;
}

bool FindSectionText(const LanguageSection &section, const std::string &key, std::string *text) {
  std::string folded = FoldKey(key), entryKey, entryText;
  for (size_t i = 3; i < section.lines.size(); ++i)
    if (ParseEntryLine(section.lines[i].text, &entryKey, &entryText) && FoldKey(entryKey) == folded) {
      *text = entryText;
      return true;
    }
  return false;
}

void CollectSectionKeys(const LanguageSection &section, std::set<std::string> *keys) {
  std::string key, text;
  for (size_t i = 3; i < section.lines.size(); ++i)
    if (ParseEntryLine(section.lines[i].text, &key, &text)) keys->insert(FoldKey(key));
}

static size_t FindMarker(const LanguageSection &section) {
  for (size_t i = 3; i < section.lines.size(); ++i)
    if (section.lines[i].text == kSetTextsMarker) return i;
  return section.lines.size();
}

// Inserts lines at index, giving the line in front of them an end if it was the file's last.
static void InsertLines(LanguageSection *section, size_t index, const std::vector<std::string> &texts) {
  std::string newline = SectionNewline(*section);
  if (index > 0 && section->lines[index - 1].ending.empty()) section->lines[index - 1].ending = newline;
  std::vector<LanguageLine> lines;
  for (const std::string &text : texts) lines.push_back(LanguageLine{text, newline});
  section->lines.insert(section->lines.begin() + (long)index, lines.begin(), lines.end());
}

static std::string EntryLine(const LanguageText &entry) { return "#" + entry.key + "=" + entry.text; }

void AddSectionEntries(LanguageSection *section, const std::vector<LanguageText> &entries) {
  std::vector<std::string> texts;
  for (const LanguageText &entry : entries) texts.push_back(EntryLine(entry));
  InsertLines(section, FindMarker(*section), texts);
}

void SetSectionTexts(LanguageSection *section, const std::vector<LanguageText> &texts) {
  std::set<std::string> keys;
  for (const LanguageText &entry : texts) keys.insert(FoldKey(entry.key));
  std::string key, text;
  for (size_t i = section->lines.size(); i-- > 3;)
    if (ParseEntryLine(section->lines[i].text, &key, &text) && keys.count(FoldKey(key)))
      section->lines.erase(section->lines.begin() + (long)i);
  std::vector<std::string> lines;
  if (FindMarker(*section) == section->lines.size()) lines.push_back(kSetTextsMarker);
  for (const LanguageText &entry : texts) lines.push_back(EntryLine(entry));
  InsertLines(section, section->lines.size(), lines);
}

std::vector<LanguageText> ListSetTexts(const LanguageSection &section) {
  std::vector<LanguageText> texts;
  LanguageText entry;
  for (size_t i = FindMarker(section) + 1; i < section.lines.size(); ++i)
    if (ParseEntryLine(section.lines[i].text, &entry.key, &entry.text)) texts.push_back(entry);
  return texts;
}

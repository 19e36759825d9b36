// entrynamecases.cpp: the tables' lines, escapes and verdicts.
#include "entrynamecases.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "entryname.h"

static const struct {
  const char *verdict;
  int result;
} kVerdicts[] = {
    {"ok", kEntryNameOk},
    {"empty", kEntryNameEmpty},
    {"too-long", kEntryNameTooLong},
    {"absolute", kEntryNameAbsolute},
    {"drive-or-stream", kEntryNameDriveOrStream},
    {"climbs-out", kEntryNameClimbsOut},
    {"trailing-dot-or-blank", kEntryNameTrailingDotOrBlank},
    {"reserved-character", kEntryNameReservedCharacter},
    {"device", kEntryNameDevice},
    {"part-too-long", kEntryNamePartTooLong},
};

static bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// One field: \uXXXX and \uXXXX*N escapes, every other character as it is.
static bool Unescape(const std::string &field, std::u16string *out) {
  out->clear();
  for (size_t i = 0; i < field.size();) {
    bool escape = field.compare(i, 2, "\\u") == 0 && i + 6 <= field.size();
    for (size_t k = 2; escape && k < 6; ++k) escape = IsHexDigit(field[i + k]);
    if (!escape) {
      if ((unsigned char)field[i] >= 0x80) return false;
      out->push_back((char16_t)field[i++]);
      continue;
    }
    char16_t unit = (char16_t)strtoul(field.substr(i + 2, 4).c_str(), nullptr, 16);
    i += 6;
    size_t count = 1;
    if (i < field.size() && field[i] == '*') {
      size_t end = i + 1;
      while (end < field.size() && field[end] >= '0' && field[end] <= '9') ++end;
      if (end == i + 1) return false;
      count = strtoul(field.substr(i + 1, end - i - 1).c_str(), nullptr, 10);
      i = end;
    }
    out->append(count, unit);
  }
  return true;
}

// The cases of a table: each line's tab-separated fields, with its number; comment lines
// and empty ones left out.
static bool ReadTableLines(const std::string &path, std::vector<std::pair<int, std::vector<std::string>>> *lines,
                           std::vector<std::string> *texts, std::string *message) {
  std::ifstream file(path);
  if (!file) {
    *message = path + ": cannot open";
    return false;
  }
  std::string text;
  for (int line = 1; std::getline(file, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(text.substr(start, tab - start));
    fields.push_back(text.substr(start));
    lines->push_back({line, fields});
    texts->push_back(text);
  }
  return true;
}

bool ReadEntryNameCases(const std::string &path, std::vector<EntryNameCase> *cases, std::string *message) {
  cases->clear();
  std::vector<std::pair<int, std::vector<std::string>>> lines;
  std::vector<std::string> texts;
  if (!ReadTableLines(path, &lines, &texts, message)) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    int line = lines[i].first;
    const std::vector<std::string> &fields = lines[i].second;
    const std::string &text = texts[i];
    EntryNameCase entry{line, fields[0], -1, u"", u""};
    for (const auto &v : kVerdicts)
      if (entry.verdict == v.verdict) entry.expected = v.result;
    bool read = entry.expected >= 0 && fields.size() <= 3 && (fields.size() > 1 || entry.expected == kEntryNameEmpty);
    if (read && fields.size() > 1) read = Unescape(fields[1], &entry.name) && !entry.name.empty();
    if (read && fields.size() > 2) read = entry.expected == kEntryNameOk && Unescape(fields[2], &entry.lands);
    if (!read) {
      *message = path + ":" + std::to_string(line) + ": not a case: " + text;
      return false;
    }
    cases->push_back(entry);
  }
  return true;
}

// The cases of the table at path, each line's fields read by read (false: not a case). A
// table that cannot be read, a line that is not a case, or a table without cases fails the
// calling test (and gives no cases).
template <typename Case>
static std::vector<Case> ReadCases(const std::string &path, bool (*read)(const std::vector<std::string> &, Case *)) {
  std::vector<Case> cases;
  std::vector<std::pair<int, std::vector<std::string>>> lines;
  std::vector<std::string> texts;
  std::string message;
  if (!ReadTableLines(path, &lines, &texts, &message)) {
    ADD_FAILURE() << message;
    return cases;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    Case entry{};
    entry.line = lines[i].first;
    if (!read(lines[i].second, &entry)) {
      ADD_FAILURE() << path << ":" << entry.line << ": not a case: " << texts[i];
      return {};
    }
    cases.push_back(entry);
  }
  if (cases.empty()) ADD_FAILURE() << path << ": no cases";
  return cases;
}

static bool ReadLetterCaseCase(const std::vector<std::string> &fields, LetterCaseCase *entry) {
  entry->same = fields[0] == "same";
  return fields.size() == 3 && (fields[0] == "same" || fields[0] == "different") && Unescape(fields[1], &entry->a) &&
         Unescape(fields[2], &entry->b) && !entry->a.empty() && !entry->b.empty();
}

std::vector<LetterCaseCase> LetterCaseCases(const std::string &path) { return ReadCases(path, ReadLetterCaseCase); }

static bool ReadEvaluatedTextCase(const std::vector<std::string> &fields, EvaluatedTextCase *entry) {
  entry->cut = fields[0] == "cut";
  if (fields.size() < 2 || !Unescape(fields[1], &entry->warning)) return false;
  if (!entry->cut) {
    char *end = nullptr;
    entry->units = strtoul(fields[0].c_str(), &end, 10);
    if (fields[0].empty() || *end != 0) return false;
  }
  for (size_t k = 2; k < fields.size(); ++k) {
    std::u16string text;
    if (!Unescape(fields[k], &text) || text.find(u'=') == std::u16string::npos) return false;
    entry->entries.push_back(text);
  }
  return true;
}

std::vector<EvaluatedTextCase> EvaluatedTextCases(const std::string &path) {
  return ReadCases(path, ReadEvaluatedTextCase);
}

std::string ShowCase(const LetterCaseCase &c) {
  return "line " + std::to_string(c.line) + ": " + ShowName(c.a) + " / " + ShowName(c.b);
}

std::string ShowName(const std::u16string &name) {
  std::string shown;
  for (char16_t unit : name) {
    char text[8];
    if (unit >= 0x20 && unit < 0x7F) {
      shown += (char)unit;
      continue;
    }
    snprintf(text, sizeof text, "\\u%04X", (unsigned)unit);
    shown += text;
  }
  return shown;
}

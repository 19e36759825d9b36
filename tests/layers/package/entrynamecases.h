// entrynamecases.h: reads the tables of cases that the native tests and the Wine tests
// share: tests/cases/entrynames.tsv (the entry-name rule), tests/cases/lettercase.tsv
// (the letter-case rule) and tests/cases/evaluatedtexts.tsv (the runtime library's
// evaluation of language texts). Their first lines say their formats.
#pragma once

#include <string>
#include <vector>

struct EntryNameCase {
  int line;            // in the table, for messages
  std::string verdict; // "ok", or the rule broken first ("device", ...)
  int expected;        // the EntryNameResult the verdict names
  std::u16string name;
  std::u16string lands; // where an extracted name lands; the name itself when empty
};

// Reads the table at path. Returns false, with *message naming the line, for a line that
// is not a case in the table's format (an unknown verdict, a bad escape, a byte that is
// not ASCII).
bool ReadEntryNameCases(const std::string &path, std::vector<EntryNameCase> *cases, std::string *message);

// The name in the table's own form (\uXXXX beyond printable ASCII), for test messages.
std::string ShowName(const std::u16string &name);

struct LetterCaseCase {
  int line;  // in the table, for messages
  bool same; // one name to Windows
  std::u16string a, b;
};

// The cases of the letter-case table at path. A line that is not a case in the table's
// format, or a table without cases, fails the calling test (and gives no cases).
std::vector<LetterCaseCase> LetterCaseCases(const std::string &path);

// "line N: a / b", the names in the table's own form, for test messages.
std::string ShowCase(const LetterCaseCase &c);

struct EvaluatedTextCase {
  int line;    // in the table, for messages
  bool cut;    // longer than the runtime library builds
  size_t units; // else the length of the evaluated text
  std::u16string warning;              // the text of #FolderWarning
  std::vector<std::u16string> entries; // of the language data, "key=text" each
};

// The cases of the table of evaluated texts at path. A line that is not a case in the
// table's format, or a table without cases, fails the calling test (and gives no cases).
std::vector<EvaluatedTextCase> EvaluatedTextCases(const std::string &path);

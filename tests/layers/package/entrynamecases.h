// entrynamecases.h: reads tests/cases/entrynames.tsv, the one table of entry-name cases
// that the native tests and the Wine package tests share (its first lines say the format).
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

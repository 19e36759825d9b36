// fuzz_entryname.cpp: CheckEntryName over arbitrary UTF-16 names (the input's bytes in
// pairs, little-endian, up to the first 0 unit), against what an accepted name must be:
// inside the destination, and a name Windows stores as written.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "entryname.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? (char16_t)(c - 32) : c; }

// Whether part spells word, letter case aside.
bool Spells(const std::vector<char16_t> &part, size_t count, const char *word) {
  size_t i = 0;
  for (; word[i] != 0 && i < count; ++i)
    if (Upper(part[i]) != (char16_t)word[i]) return false;
  return word[i] == 0 && i == count;
}

// A device name the long way: up to the first dot, blanks at its end left out.
bool NamesDevice(const std::vector<char16_t> &part) {
  size_t stem = 0;
  while (stem < part.size() && part[stem] != u'.') ++stem;
  while (stem > 0 && part[stem - 1] == u' ') --stem;
  for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (Spells(part, stem, device)) return true;
  if (stem != 4) return false;
  std::vector<char16_t> head(part.begin(), part.begin() + 3);
  char16_t digit = part[3];
  return (Spells(head, 3, "COM") || Spells(head, 3, "LPT")) &&
         ((digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
}

// Aborts unless name is one the stub may write.
void CheckAccepted(const std::vector<char16_t> &name) {
  size_t units = name.size() - 1; // without the terminator
  if (units == 0 || units > kEntryNameUnits || IsSeparator(name[0])) abort();
  std::vector<char16_t> part;
  for (size_t i = 0; i <= units; ++i) {
    char16_t c = name[i];
    if (c == u':') abort();
    if (i < units && !IsSeparator(c)) {
      if (c < 32 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*') abort();
      part.push_back(c);
      continue;
    }
    if (!part.empty()) {
      if (part.size() > kEntryNamePartUnits) abort();
      if (part.back() == u'.' || part.back() == u' ') abort(); // also "." and ".."
      if (NamesDevice(part)) abort();
    }
    part.clear();
  }
}

int Check(const std::vector<char16_t> &name) {
  int result = CheckEntryName(name.data());
  if (result < kEntryNameOk || result > kEntryNamePartTooLong) abort();
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Exactly the name and its terminator, so that a read past it is caught.
  std::vector<char16_t> name;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t unit = (char16_t)(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    name.push_back(unit);
  }
  name.push_back(0);
  int result = Check(name);
  if (result == kEntryNameOk) CheckAccepted(name);

  // Either separator is one: the other gives the same answer.
  std::vector<char16_t> slashed(name);
  for (char16_t &c : slashed)
    if (c == u'\\') c = u'/';
  if (Check(slashed) != result) abort();
  // An accepted name stays accepted inside a folder, where it still fits.
  if (result == kEntryNameOk && name.size() + 2 <= kEntryNameUnits + 1) {
    std::vector<char16_t> nested = {u'd', u'/'};
    nested.insert(nested.end(), name.begin(), name.end());
    if (Check(nested) != kEntryNameOk) abort();
  }
  return 0;
}

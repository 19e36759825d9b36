// languagelines.cpp: the section and entry lines of qvlng.dat.
#include "languagelines.h"

bool IsLanguageSectionLine(const char16_t *line, size_t count) {
  static const char kHeader[] = "[qvlang]";
  while (count > 0 && (line[count - 1] == u' ' || line[count - 1] == u'\t')) count--;
  if (count != 8) return false;
  for (size_t i = 0; i < 8; i++) {
    char16_t unit = line[i];
    if (unit >= u'A' && unit <= u'Z') unit = (char16_t)(unit - u'A' + u'a');
    if (unit != (char16_t)kHeader[i]) return false;
  }
  return true;
}

size_t LanguageEntryKeyLength(const char16_t *line, size_t count) {
  if (count < 3 || line[0] != u'#') return 0;
  size_t end = 1;
  while (end < count && IsLanguageKeyUnit(line[end])) end++;
  if (end == 1 || end >= count || line[end] != u'=') return 0;
  return end - 1;
}

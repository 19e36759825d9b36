// language.cpp: the language texts of qvlng.dat and the lookup of "#key" language keys.
//
// qvlng.dat: line 1 "[QVLang]", line 2 the language's name, line 3 its Windows language
// id in decimal, then one "#key=text" entry per line; the text runs from the first "=" to
// the end of the line. Lines may end in CR LF or LF; the file may be UTF-8, UTF-16 LE with
// its byte order mark, or the language's own ANSI code page. Lines that are not entries
// (blank lines, comments) are passed over, and the first entry of a key counts. A further
// "[QVLang]" line starts another language, with its own name and id lines: keys resolve in
// the language named by the variable SELLANG, then in the first language of the file. Keys
// are matched without regard to case, through a hash table, so the entries may stand in
// any order. A file that does not start with "[QVLang]" holds no language.
#include <stdlib.h>

#include "datafile.h"
#include "languagelines.h"
#include "library.h"

static bool IsSectionLine(const TextUnit *line, int length) {
  return IsLanguageSectionLine((const char16_t *)line, (size_t)length);
}

// The ANSI code page of the language id on the third line, read from the raw bytes before
// decoding; the system's ANSI code page when there is none.
static UINT CodePageOfLanguage(const char *bytes, int size) {
  int line = 1, i = 0;
  while (i < size && line < 3) {
    if (bytes[i] == '\n') line++;
    i++;
  }
  unsigned id = 0;
  while (i < size && bytes[i] >= '0' && bytes[i] <= '9' && id < 0x10000)
    id = id * 10 + (unsigned)(bytes[i++] - '0');
  DWORD codePage = 0;
  if (id == 0 || id >= 0x10000 ||
      GetLocaleInfoW(MAKELCID(id, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     (LPWSTR)&codePage, sizeof(codePage) / sizeof(TextUnit)) == 0 ||
      codePage == 0)
    return CP_ACP;
  return codePage;
}

static bool AddSection(LanguageData *data, const TextUnit *name, int nameLength, const TextUnit *id,
                       int idLength) {
  LanguageSection *sections = (LanguageSection *)realloc(
      data->sections, (size_t)(data->count + 1) * sizeof(LanguageSection));
  if (sections == nullptr) return false;
  data->sections = sections;
  LanguageSection &section = sections[data->count];
  section.name = CopyUnits(name, nameLength);
  section.id = CopyUnits(id, idLength);
  TextMapInit(&section.entries, true);
  data->count++;
  return section.name != nullptr && section.id != nullptr;
}

static void ParseLanguage(const TextUnit *text, int length, LanguageData *data) {
  int position = 0;
  const TextUnit *line;
  int lineLength;
  if (!NextLine(text, length, &position, &line, &lineLength) || !IsSectionLine(line, lineLength))
    return;
  for (;;) {
    // A section: its name line and its id line, then entries up to the next header.
    const TextUnit *name = TEXT_UNITS(""), *id = TEXT_UNITS("");
    int nameLength = 0, idLength = 0;
    if (NextLine(text, length, &position, &line, &lineLength)) {
      name = line;
      nameLength = lineLength;
    }
    if (NextLine(text, length, &position, &line, &lineLength)) {
      id = line;
      idLength = lineLength;
    }
    if (!AddSection(data, name, nameLength, id, idLength)) return;
    TextMap *entries = &data->sections[data->count - 1].entries;
    bool another = false;
    while (NextLine(text, length, &position, &line, &lineLength)) {
      if (IsSectionLine(line, lineLength)) {
        another = true;
        break;
      }
      int end = 1 + (int)LanguageEntryKeyLength((const char16_t *)line, (size_t)lineLength);
      if (end == 1) continue;
      if (!TextMapPut(entries, line + 1, end - 1, line + end + 1, lineLength - end - 1, false))
        return;
    }
    if (!another) return;
  }
}

void ReadLanguageBytes(const char *bytes, int size, LanguageData *data) {
  data->sections = nullptr;
  data->count = 0;
  Text text;
  TextInit(&text);
  if (DecodeDataFile(bytes, size, CodePageOfLanguage(bytes, size), &text))
    ParseLanguage(TextString(&text), text.length, data);
  TextFree(&text);
}

void LoadLanguageFile(const TextUnit *path, LanguageData *data) {
  char *bytes;
  int size;
  // A file that cannot be read holds no language, as one of no bytes.
  if (ReadFileBytes(path, &bytes, &size) != 0) size = 0;
  ReadLanguageBytes(bytes, size, data);
  free(bytes);
}

void FreeLanguageData(LanguageData *data) {
  for (int i = 0; i < data->count; i++) {
    free(data->sections[i].name);
    free(data->sections[i].id);
    TextMapFree(&data->sections[i].entries);
  }
  free(data->sections);
  data->sections = nullptr;
  data->count = 0;
}

// Looked up once per evaluation rather than at each key: a name compare for every
// section at every key would let a long SELLANG and many sections multiply the work of
// each key the evaluation meets.
int SelectedLanguage() {
  const LanguageData &data = g_library.language;
  const TextUnit *selected = FindVariable(TEXT_UNITS("SELLANG"), 7);
  if (selected == nullptr || data.count < 2) return 0;
  // The name as stored, without the escapes of a literal value.
  Text name;
  TextInit(&name);
  bool escaped = false;
  for (int i = 0; selected[i] != 0 && !escaped; i++) escaped = selected[i] == kEscapeUnit;
  if (escaped) {
    AppendUnescaped(&name, selected);
    selected = TextString(&name);
  }
  int found = 0;
  for (int i = 1; i < data.count && found == 0; i++)
    if (CompareStringOrdinal(data.sections[i].name, -1, selected, -1, TRUE) == CSTR_EQUAL) found = i;
  TextFree(&name);
  return found;
}

const TextUnit *FindLanguageText(int language, const TextUnit *key, int length) {
  const LanguageData &data = g_library.language;
  if (data.count == 0) return nullptr;
  const TextUnit *text = nullptr;
  // A key the translation lacks falls back to the first language.
  if (language > 0 && language < data.count)
    text = TextMapGet(&data.sections[language].entries, key, length);
  return text != nullptr ? text : TextMapGet(&data.sections[0].entries, key, length);
}

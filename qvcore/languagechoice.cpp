// languagechoice.cpp: which language of qvlng.dat a user's interface language gets, and
// QVChooseLanguage, which publishes that choice for the package script.
//
// The rule is the one Windows users know from installers: the section whose language id
// is exactly the user's (1031 for German in Germany), else the first section of the same
// primary language (Swiss German 2055 gets German, Portuguese 2070 the Brazilian section,
// Traditional Chinese 1028 the Simplified one: a near language reads better than English),
// else the file's first section, which is also where keys fall back to.
#include "library.h"
#include "qvcore.h"

// The id line of a section as a language id: decimal digits with blanks around them;
// -1 for anything else (such a section is never matched, only fallen back to).
static int ParseLanguageId(const wchar_t *text) {
  int i = 0;
  while (text[i] == L' ' || text[i] == L'\t') i++;
  int id = 0, digits = 0;
  for (; text[i] >= L'0' && text[i] <= L'9'; i++, digits++) {
    id = id * 10 + (text[i] - L'0');
    if (id > 0xFFFF) return -1;
  }
  while (text[i] == L' ' || text[i] == L'\t') i++;
  return digits > 0 && text[i] == 0 ? id : -1;
}

int ChooseLanguageSection(const LanguageData *data, LANGID user) {
  if (data->count == 0) return -1;
  for (int i = 0; i < data->count; i++)
    if (ParseLanguageId(data->sections[i].id) == (int)user) return i;
  for (int i = 0; i < data->count; i++) {
    int id = ParseLanguageId(data->sections[i].id);
    if (id >= 0 && PRIMARYLANGID((LANGID)id) == PRIMARYLANGID(user)) return i;
  }
  return 0;
}

extern "C" int WINAPI QVChooseLanguage(int languageId) {
  Text name, id;
  TextInit(&name);
  TextInit(&id);
  int chosen;
  {
    LibraryLock lock;
    chosen = languageId >= 0 && languageId <= 0xFFFF
                 ? ChooseLanguageSection(&g_library.language, (LANGID)languageId)
                 : (g_library.language.count > 0 ? 0 : -1);
    if (chosen >= 0) {
      const LanguageSection &section = g_library.language.sections[chosen];
      TextAppendString(&name, section.name);
      // The id as the section writes it, without the blanks around it.
      const wchar_t *start = section.id;
      while (*start == L' ' || *start == L'\t') start++;
      int length = StringLength(start);
      while (length > 0 && (start[length - 1] == L' ' || start[length - 1] == L'\t')) length--;
      TextAppend(&id, start, length);
    }
  }
  // Without language data the script's own defaults, so that it never keeps the choice
  // of an earlier InitSFX whose data are gone.
  const wchar_t *nameText = chosen >= 0 ? TextString(&name) : L"English";
  const wchar_t *idText = chosen >= 0 ? TextString(&id) : L"1033";
  // Literal: a name from the data file is a name, never a reference or a key.
  StoreLiteralVariable(L"QVUSERLANG", nameText, StringLength(nameText));
  StoreLiteralVariable(L"QVUSERLANGID", idText, StringLength(idText));
  TextFree(&id);
  TextFree(&name);
  return chosen;
}

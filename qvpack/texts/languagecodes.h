// languagecodes.h: the languages a package can carry, one table of what qvpack's options
// call them (en, de, ..., pt-BR), their Windows language ids and the names their sections
// have in qvlng.dat (the value of SELLANG, and the <Name> of the final-page document
// qvfin<Name>.rtf).
#pragma once

#include <string>
#include <vector>

struct PackageLanguage {
  const char *code; // as --languages and --texts take it, letter case aside
  unsigned id;      // the Windows language id on the section's third line
  const char *name; // the section's name in the shipped data
};

enum { kPackageLanguageCount = 10 };
extern const PackageLanguage kPackageLanguages[kPackageLanguageCount];

// The language of a code ("de", "pt-BR"; letter case aside), or null.
const PackageLanguage *FindLanguageByCode(const std::string &code);
// The language of a Windows language id, or null.
const PackageLanguage *FindLanguageById(unsigned id);

// "en,de,fr": languages by code, in the order given. Returns 0, or 1 with *problem for an
// empty list or item, an unknown code or one given twice.
int ParseLanguageList(const std::string &text, std::vector<const PackageLanguage *> *languages,
                      std::string *problem);

// One --texts value: "FILE" (language null: the data's first language), or "code=FILE"
// when what stands before the first "=" has the form of a code (two letters, or two,
// "-" and two more), which must then be a known one: a file whose name looks like that is
// named "./de=x.txt".
struct TextsOption {
  const PackageLanguage *language;
  std::string path;
};
int ParseTextsOption(const std::string &value, TextsOption *option, std::string *problem);

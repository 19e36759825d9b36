// languagecodes.cpp: the table of the languages a package can carry, and the parsers of
// the --languages and --texts values that name them.
#include "texts/languagecodes.h"

#include <strings.h>

// The names and ids are those of the sections in runtimedata/qvlng.dat: a section is
// found by its id, and its own name makes its document's name.
const PackageLanguage kPackageLanguages[kPackageLanguageCount] = {
    {"en", 1033, "English"}, {"de", 1031, "German"},           {"fr", 1036, "French"}, {"es", 3082, "Spanish"},
    {"it", 1040, "Italian"}, {"pt-BR", 1046, "PortugueseBrazil"}, {"nl", 1043, "Dutch"},  {"pl", 1045, "Polish"},
    {"ja", 1041, "Japanese"}, {"zh-CN", 2052, "SimpChinese"}};

const PackageLanguage *FindLanguageByCode(const std::string &code) {
  for (const PackageLanguage &language : kPackageLanguages)
    if (strcasecmp(language.code, code.c_str()) == 0) return &language;
  return nullptr;
}

const PackageLanguage *FindLanguageById(unsigned id) {
  for (const PackageLanguage &language : kPackageLanguages)
    if (language.id == id) return &language;
  return nullptr;
}

static std::string KnownCodes() {
  std::string codes;
  for (const PackageLanguage &language : kPackageLanguages) codes += std::string(codes.empty() ? "" : ", ") + language.code;
  return codes;
}

int ParseLanguageList(const std::string &text, std::vector<const PackageLanguage *> *languages,
                      std::string *problem) {
  languages->clear();
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string code = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (code.empty()) {
      *problem = "--languages " + text + ": an empty code; give codes separated by commas, such as en,de";
      return 1;
    }
    const PackageLanguage *language = FindLanguageByCode(code);
    if (!language) {
      *problem = "--languages " + text + ": unknown code " + code + " (known: " + KnownCodes() + ")";
      return 1;
    }
    for (const PackageLanguage *earlier : *languages)
      if (earlier == language) {
        *problem = "--languages " + text + ": " + language->code + " is given twice";
        return 1;
      }
    languages->push_back(language);
    if (comma == std::string::npos) return 0;
    start = comma + 1;
  }
}

static bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "xx" or "xx-XX": what a language code looks like, known or not.
static bool HasCodeForm(const std::string &text) {
  if (text.size() != 2 && text.size() != 5) return false;
  if (!IsAsciiLetter(text[0]) || !IsAsciiLetter(text[1])) return false;
  return text.size() == 2 || (text[2] == '-' && IsAsciiLetter(text[3]) && IsAsciiLetter(text[4]));
}

int ParseTextsOption(const std::string &value, TextsOption *option, std::string *problem) {
  option->language = nullptr;
  option->path = value;
  size_t equals = value.find('=');
  if (equals == std::string::npos || !HasCodeForm(value.substr(0, equals))) return 0;
  std::string code = value.substr(0, equals);
  option->language = FindLanguageByCode(code);
  if (!option->language) {
    *problem = "--texts " + value + ": unknown language code " + code + " (known: " + KnownCodes() +
               "); a file of that name is ./" + value;
    return 1;
  }
  option->path = value.substr(equals + 1);
  if (option->path.empty()) {
    *problem = "--texts " + value + ": the file is missing after " + code + "=";
    return 1;
  }
  return 0;
}

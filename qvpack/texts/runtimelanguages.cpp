// runtimelanguages.cpp: PrepareRuntimeLanguages, and the languages part of inspect.
#include "texts/runtimelanguages.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "hostevaluation.h" // the runtime library's reader of the language data
#include "host/hostfiles.h"
#include "texts/languagecodes.h"
#include "texts/languagedata.h"
#include "texts/textsfile.h"
#include "texts/wizardtexts.h"

namespace fs = std::filesystem;

static const char kLanguageFileName[] = "qvlng.dat";

bool IsFinalPageDocument(const std::string &name) {
  return name.size() > 9 && name.compare(0, 5, "qvfin") == 0 && name.compare(name.size() - 4, 4, ".rtf") == 0;
}

static int Refuse(std::string *message, const std::string &text) {
  *message = text;
  return 1;
}

static bool Later(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

static std::string SectionLabel(const LanguageSection &section) {
  std::string label = section.name.empty() ? "(no name)" : section.name;
  return label + " (" + (section.id >= 0 ? std::to_string(section.id) : "no id") + ")";
}

// Adds a key of the language data (its letters are ASCII), as the runtime library reads
// the data, to the map of folded keys that context is.
static void AddKnownKey(void *context, const TextUnit *key, int length) {
  std::string letters(key, key + length);
  ((std::map<std::string, std::string> *)context)->emplace(FoldKey(letters), letters);
}

static std::string SectionList(const LanguageFile &file) {
  std::string list;
  for (const LanguageSection &section : file.sections) list += (list.empty() ? "" : ", ") + SectionLabel(section);
  return list;
}

// The data sections of a language's id; *index gets the one. Returns 0, or 1 with *message.
static int FindDataSection(const LanguageFile &data, const std::string &dataPath, const PackageLanguage &language,
                           const std::string &option, size_t *index, std::string *message) {
  std::vector<size_t> found;
  for (size_t i = 0; i < data.sections.size(); ++i)
    if (data.sections[i].id == (long)language.id) found.push_back(i);
  if (found.empty())
    return Refuse(message, option + ": " + dataPath + " has no " + language.name + " section (id " +
                               std::to_string(language.id) + "); it holds " + SectionList(data));
  if (found.size() > 1)
    return Refuse(message, option + ": " + dataPath + " holds two sections of id " + std::to_string(language.id) +
                               " (lines " + std::to_string(data.sections[found[0]].firstLine) + " and " +
                               std::to_string(data.sections[found[1]].firstLine) + "): keep one");
  *index = found[0];
  return 0;
}

// A section name that makes a plain document name: the stub writes qvfin<Name>.rtf into
// its work folder.
static bool IsPlainName(const std::string &name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      return false;
  return true;
}

// What the steps of PrepareRuntimeLanguages share: the data and the package's language
// file taking shape, each of its sections with the data section it comes from.
struct LanguageBuild {
  std::string dataFolder, dataPath, languages;
  LanguageFile data, package;
  std::vector<size_t> origins;
};

struct GivenTexts {
  std::string path;
  std::vector<AuthorText> texts;
  size_t section; // in the package's language file
};

// The sections --languages asks for, in its order, and their documents; without it every
// section of the data.
static int SelectSections(LanguageBuild *build, RuntimeLanguages *out, std::string *message) {
  build->package.utf8Mark = build->data.utf8Mark;
  if (build->languages.empty()) {
    build->package.sections = build->data.sections;
    for (size_t i = 0; i < build->data.sections.size(); ++i) build->origins.push_back(i);
    return 0;
  }
  std::vector<const PackageLanguage *> chosen;
  std::string problem;
  if (ParseLanguageList(build->languages, &chosen, &problem) != 0) return Refuse(message, problem);
  out->documentsChosen = true;
  for (const PackageLanguage *language : chosen) {
    size_t index = 0;
    std::string option = std::string("--languages ") + language->code;
    if (FindDataSection(build->data, build->dataPath, *language, option, &index, message) != 0) return 1;
    const LanguageSection &section = build->data.sections[index];
    if (!IsPlainName(section.name))
      return Refuse(message, option + ": " + build->dataPath + " line " + std::to_string(section.firstLine + 1) +
                                 ": the section's name \"" + section.name + "\" cannot name its document qvfin<Name>.rtf");
    fs::path document = fs::path(build->dataFolder) / ("qvfin" + section.name + ".rtf");
    std::error_code error;
    if (!fs::is_regular_file(document, error))
      return Refuse(message, option + ": " + document.string() + ", the final page's document for " + section.name +
                                 ", is missing");
    out->documents.push_back(document.filename().string());
    build->package.sections.push_back(section);
    build->origins.push_back(index);
  }
  return 0;
}

// The package's first language is QVCore's fallback, so it must hold every key: the keys
// it lacks come from the data's first language.
static void CompleteFirstSection(LanguageBuild *build) {
  if (build->origins[0] == 0) return;
  std::set<std::string> held;
  CollectSectionKeys(build->package.sections[0], &held);
  std::vector<LanguageText> missing;
  LanguageText entry;
  const LanguageSection &first = build->data.sections[0];
  for (size_t i = 3; i < first.lines.size(); ++i)
    if (ParseEntryLine(first.lines[i].text, &entry.key, &entry.text) && held.insert(FoldKey(entry.key)).second)
      missing.push_back(entry);
  AddSectionEntries(&build->package.sections[0], missing);
}

// The package's section a --texts value targets. Returns 0, or 1 with *message.
static int FindTargetSection(const LanguageBuild &build, const std::string &value, const TextsOption &option,
                             size_t *index, std::string *message) {
  size_t dataIndex = 0;
  if (option.language != nullptr &&
      FindDataSection(build.data, build.dataPath, *option.language, "--texts " + value, &dataIndex, message) != 0)
    return 1;
  for (size_t i = 0; i < build.origins.size(); ++i)
    if (build.origins[i] == dataIndex) {
      *index = i;
      return 0;
    }
  if (option.language != nullptr)
    return Refuse(message, "--texts " + value + ": the package does not carry " + option.language->name +
                               " (--languages " + build.languages + ")");
  return Refuse(message, "--texts " + value + ": a texts file without a language code sets the texts of " +
                             SectionLabel(build.data.sections[0]) + ", the data's first language, which --languages " +
                             build.languages + " leaves out: name the language, as --texts " +
                             build.languages.substr(0, build.languages.find(',')) + "=" + value);
}

// Reads the texts file of a --texts value and sets its texts in their section.
static int ApplyTexts(LanguageBuild *build, const std::string &value, std::vector<GivenTexts> *given,
                      struct timespec *latest, std::string *message) {
  TextsOption option;
  std::string problem;
  if (ParseTextsOption(value, &option, &problem) != 0) return Refuse(message, problem);
  GivenTexts file;
  file.path = option.path;
  if (FindTargetSection(*build, value, option, &file.section, message) != 0) return 1;
  LanguageSection &section = build->package.sections[file.section];
  for (const GivenTexts &earlier : *given)
    if (earlier.section == file.section)
      return Refuse(message, "--texts " + value + ": the texts of " + SectionLabel(section) + " come from " +
                                 earlier.path + " already: give one file per language");
  if (section.lines.size() < 3)
    return Refuse(message, "--texts " + value + ": " + build->dataPath + " line " + std::to_string(section.firstLine) +
                               ": the section has no name and id lines to keep its texts behind");
  std::string content;
  struct timespec modified;
  int error = ReadWholeFile(option.path, kCoreDataFileBytes, &content, &modified);
  if (error == EFBIG) return Refuse(message, option.path + ": larger than 16 MiB: no texts file is that long");
  if (error) return Refuse(message, option.path + ": cannot read the texts: " + strerror(error));
  if (Later(modified, *latest)) *latest = modified;
  if (ParseTextsFile(option.path, content, &file.texts, message) != 0) return 1;
  std::vector<LanguageText> texts;
  for (const AuthorText &entry : file.texts) texts.push_back(LanguageText{entry.key, entry.text});
  if (!texts.empty()) SetSectionTexts(&section, texts);
  given->push_back(file);
  return 0;
}

int PrepareRuntimeLanguages(const std::string &dataFolder, const std::string &languages,
                            const std::vector<std::string> &texts, RuntimeLanguages *out, std::string *message) {
  *out = RuntimeLanguages();
  LanguageBuild build;
  build.dataFolder = dataFolder;
  build.dataPath = (fs::path(dataFolder) / kLanguageFileName).string();
  build.languages = languages;
  std::string bytes, problem;
  int error = ReadWholeFile(build.dataPath, kCoreDataFileBytes, &bytes, &out->languageFileTime);
  if (error == EFBIG)
    return Refuse(message, build.dataPath + ": larger than 16 MiB, which the runtime library does not read");
  if (error) return Refuse(message, build.dataPath + ": cannot read the language data: " + strerror(error));
  if (ParseLanguageFile(bytes, &build.data, &problem) != 0) return Refuse(message, build.dataPath + ": " + problem);
  if (SelectSections(&build, out, message) != 0) return 1;
  CompleteFirstSection(&build);

  std::vector<GivenTexts> given;
  for (const std::string &value : texts)
    if (ApplyTexts(&build, value, &given, &out->languageFileTime, message) != 0) return 1;
  // Checked in the package's language file with every file's texts set: a text may name
  // another key, of its own language or of the first. A key is known when any language
  // of the data has it.
  std::map<std::string, std::string> knownKeys; // folded -> as the data spells it first
  HostLoadLanguages(bytes.data(), (int)bytes.size());
  HostLanguageKeys(AddKnownKey, &knownKeys);
  HostFreeLanguages();
  for (const GivenTexts &file : given)
    if (CheckAuthorTexts(file.path, file.texts, knownKeys, build.package, file.section, message) != 0) return 1;

  out->languageFile = WriteLanguageFile(build.package);
  if (out->languageFile.size() > kCoreDataFileBytes)
    return Refuse(message, "the package's qvlng.dat would be larger than 16 MiB, which the runtime library does not read");
  return 0;
}

std::vector<std::string> DescribeLanguageFile(const std::string &bytes, int width) {
  std::vector<std::string> lines;
  auto add = [&](const char *label, const std::string &text) {
    std::string line = label;
    line.resize(std::max((size_t)width, line.size() + 1), ' ');
    lines.push_back(line + text);
  };
  LanguageFile file;
  std::string problem;
  if (ParseLanguageFile(bytes, &file, &problem) != 0) {
    add("languages", "none readable in qvlng.dat: " + problem);
    return lines;
  }
  std::string list;
  for (const LanguageSection &section : file.sections) {
    const PackageLanguage *known = section.id >= 0 ? FindLanguageById((unsigned)section.id) : nullptr;
    list += std::string(list.empty() ? "" : ", ") + (section.name.empty() ? "(no name)" : section.name) + " (" +
            (section.id >= 0 ? std::to_string(section.id) : "no id") + (known ? std::string(", ") + known->code : "") +
            ")";
  }
  add("languages", list + "; the first for any other");
  bool any = false;
  for (const LanguageSection &section : file.sections)
    for (const LanguageText &entry : ListSetTexts(section)) {
      add(any ? "" : "texts", section.name + " #" + entry.key + "=" + entry.text);
      any = true;
    }
  if (!any) add("texts", "the language data's own");
  return lines;
}

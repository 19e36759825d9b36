// runtimelanguages.cpp: PrepareRuntimeLanguages, and the languages part of inspect.
#include "runtimelanguages.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "hostfiles.h"
#include "languagecodes.h"
#include "languagedata.h"
#include "textsfile.h"
#include "wizardtexts.h"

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

struct GivenTexts {
  std::string path;
  std::vector<AuthorText> texts;
  size_t section; // in the package's language file
};

int PrepareRuntimeLanguages(const std::string &dataFolder, const std::string &languages,
                            const std::vector<std::string> &texts, RuntimeLanguages *out, std::string *message) {
  *out = RuntimeLanguages();
  std::string dataPath = (fs::path(dataFolder) / kLanguageFileName).string();
  std::string bytes;
  int error = ReadWholeFile(dataPath, kRuntimeDataFileBytes, &bytes, &out->languageFileTime);
  if (error == EFBIG) return Refuse(message, dataPath + ": larger than 16 MiB, which the runtime library does not read");
  if (error) return Refuse(message, dataPath + ": cannot read the language data: " + strerror(error));
  LanguageFile data;
  std::string problem;
  if (ParseLanguageFile(bytes, &data, &problem) != 0) return Refuse(message, dataPath + ": " + problem);
  std::map<std::string, std::string> knownKeys; // folded -> as the data spells it first
  std::string key, text;
  for (const LanguageSection &section : data.sections)
    for (size_t i = 3; i < section.lines.size(); ++i)
      if (ParseEntryLine(section.lines[i].text, &key, &text)) knownKeys.emplace(FoldKey(key), key);

  // The package's sections, each with the data section it comes from.
  LanguageFile package;
  package.utf8Mark = data.utf8Mark;
  std::vector<size_t> origins;
  if (!languages.empty()) {
    std::vector<const PackageLanguage *> chosen;
    if (ParseLanguageList(languages, &chosen, &problem) != 0) return Refuse(message, problem);
    out->documentsChosen = true;
    for (const PackageLanguage *language : chosen) {
      size_t index = 0;
      std::string option = std::string("--languages ") + language->code;
      if (FindDataSection(data, dataPath, *language, option, &index, message) != 0) return 1;
      const LanguageSection &section = data.sections[index];
      if (!IsPlainName(section.name))
        return Refuse(message, option + ": " + dataPath + " line " + std::to_string(section.firstLine + 1) +
                                   ": the section's name \"" + section.name + "\" cannot name its document qvfin<Name>.rtf");
      std::string document = "qvfin" + section.name + ".rtf";
      std::error_code fileError;
      if (!fs::is_regular_file(fs::path(dataFolder) / document, fileError))
        return Refuse(message, option + ": " + (fs::path(dataFolder) / document).string() +
                                   ", the final page's document for " + section.name + ", is missing");
      out->documents.push_back(document);
      package.sections.push_back(section);
      origins.push_back(index);
    }
  } else {
    package.sections = data.sections;
    for (size_t i = 0; i < data.sections.size(); ++i) origins.push_back(i);
  }
  // The package's first language is QVCore's fallback: it must hold every key.
  if (origins[0] != 0) {
    std::set<std::string> held;
    CollectSectionKeys(package.sections[0], &held);
    std::vector<LanguageText> missing;
    LanguageText entry;
    const LanguageSection &first = data.sections[0];
    for (size_t i = 3; i < first.lines.size(); ++i)
      if (ParseEntryLine(first.lines[i].text, &entry.key, &entry.text) && held.insert(FoldKey(entry.key)).second)
        missing.push_back(entry);
    AddSectionEntries(&package.sections[0], missing);
  }

  std::vector<GivenTexts> given;
  for (const std::string &value : texts) {
    TextsOption option;
    if (ParseTextsOption(value, &option, &problem) != 0) return Refuse(message, problem);
    size_t index = package.sections.size();
    if (option.language == nullptr) {
      for (size_t i = 0; i < origins.size(); ++i)
        if (origins[i] == 0) index = i;
      if (index == package.sections.size())
        return Refuse(message, "--texts " + value + ": a texts file without a language code sets the texts of " +
                                   SectionLabel(data.sections[0]) + ", the data's first language, which --languages " +
                                   languages + " leaves out: name the language, as --texts " +
                                   languages.substr(0, languages.find(',')) + "=" + value);
    } else {
      size_t dataIndex = 0;
      std::string label = "--texts " + value;
      if (FindDataSection(data, dataPath, *option.language, label, &dataIndex, message) != 0) return 1;
      for (size_t i = 0; i < origins.size(); ++i)
        if (origins[i] == dataIndex) index = i;
      if (index == package.sections.size())
        return Refuse(message, label + ": the package does not carry " + option.language->name + " (--languages " +
                                   languages + ")");
    }
    for (const GivenTexts &earlier : given)
      if (earlier.section == index)
        return Refuse(message, "--texts " + value + ": the texts of " + SectionLabel(package.sections[index]) +
                                   " come from " + earlier.path + " already: give one file per language");
    LanguageSection &section = package.sections[index];
    if (section.lines.size() < 3)
      return Refuse(message, "--texts " + value + ": " + dataPath + " line " + std::to_string(section.firstLine) +
                                 ": the section has no name and id lines to keep its texts behind");
    GivenTexts file;
    file.path = option.path;
    file.section = index;
    std::string content;
    struct timespec modified;
    error = ReadWholeFile(option.path, kRuntimeDataFileBytes, &content, &modified);
    if (error == EFBIG) return Refuse(message, option.path + ": larger than 16 MiB: no texts file is that long");
    if (error) return Refuse(message, option.path + ": cannot read the texts: " + strerror(error));
    if (Later(modified, out->languageFileTime)) out->languageFileTime = modified;
    if (ParseTextsFile(option.path, content, &file.texts, message) != 0) return 1;
    std::vector<LanguageText> set;
    for (const AuthorText &entry : file.texts) set.push_back(LanguageText{entry.key, entry.text});
    if (!set.empty()) SetSectionTexts(&section, set);
    given.push_back(file);
  }
  // Checked in the package's language data, every file's texts set: a text may name
  // another key, of its own language or of the first.
  for (const GivenTexts &file : given)
    if (CheckAuthorTexts(file.path, file.texts, knownKeys, package, file.section, message) != 0) return 1;

  out->languageFile = WriteLanguageFile(package);
  if (out->languageFile.size() > kRuntimeDataFileBytes)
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
    list += (list.empty() ? "" : ", ") + SectionLabel(section);
    if (known) list.insert(list.size() - 1, std::string(", ") + known->code);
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

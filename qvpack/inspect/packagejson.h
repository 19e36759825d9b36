// packagejson.h: what "qvpack inspect --json" and "qvpack verify --json" print, and the
// verdict record that verify's two forms (text and JSON) are printed from.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

// Verify's verdict on one package: sound, or each reason it is not.
struct VerifyVerdict {
  std::string path;
  bool sound;
  std::string summary;              // what was checked, when sound
  std::vector<std::string> reasons; // why it is not sound, each a sentence
};

// Runs VerifyPackage (with extract: every entry decoded) into a verdict.
void RecordVerdict(const std::string &path, bool extract, VerifyVerdict *verdict);

// "qvpack: <path>: sound: <summary>\n" for standard output, or one line per reason
// ("qvpack: <path>: <reason>\n") for standard error.
std::string FormatVerdictText(const VerifyVerdict &verdict);

// One JSON object: {"package", "verdict": "sound"|"unsound", "summary", "reasons": [...]}.
std::string FormatVerdictJson(const VerifyVerdict &verdict);

// One JSON object of what inspect shows: the file, title, version, maker, destination,
// launch and its arguments, signature and whether it carries a time stamp, languages and
// the texts --texts set, each archive with every entry's name, size and CRC. Returns 0,
// or 1 with *message when the file is no package at all.
int InspectPackageJson(const std::string &path, std::string *json, std::string *message);

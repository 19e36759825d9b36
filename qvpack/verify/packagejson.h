// packagejson.h: what "qvpack inspect --json" and "qvpack verify --json" print; verify's
// JSON, like its lines, is printed from VerifyPackage's verdict record.
#pragma once

#include <stdio.h>

#include <string>

struct PackageVerdict;

// verify's verdict (VerifyPackage's record) as one JSON object: {"package", "verdict":
// "sound"|"unsound", "summary" (DescribeVerdict's, null when unsound), "reasons" (each
// fault), "notes", "signature"}.
std::string FormatVerdictJson(const std::string &path, const PackageVerdict &verdict);

// One JSON object of what inspect shows: the file, title, version, maker, destination,
// launch and its arguments, the signature (signer, time stamp), languages and
// the texts --texts set, each archive with every entry's name, size and CRC. Returns 0,
// or 1 with *message when the file is no package at all.
int InspectPackageJson(const std::string &path, std::string *json, std::string *message);

// packagecheck.h: "qvpack inspect" and "qvpack verify": what a package holds, and whether
// the stub will find and read all of it.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "verify/packagereader.h"
#include "verify/packagesignature.h"

// The stub's rules for the entries of one archive, as it applies them before it writes
// an entry: every name passes CheckEntryName; no entry lies inside one that is a file and
// no file has the name of a folder made before it, letter case aside; in the runtime
// archive (runtime true) no two files have one name. And in the payload no two entries
// have one name to Windows ("/" and "\" alike, letter case aside: FoldNameCase), be they
// files or folders, but for a folder entry listed again exactly as it is. Returns 0, or
// 1 with the first entry that breaks one, and the earlier entry it meets, in *fault.
int CheckArchiveEntries(const ArchiveInfo &archive, bool runtime, std::string *fault);

// What verify found: whether the stub will read the whole package, and why not.
struct PackageVerdict {
  bool sound;
  std::vector<std::string> faults; // each a reason the stub refuses the package, in the order it meets them
  std::vector<std::string> notes;  // what refuses nothing but is worth saying (a stale PE checksum)
  size_t payloadEntries, runtimeEntries;
  bool decoded; // every entry of both archives decoded and its CRC checked
  SignatureFacts signature;
};

// Checks a package's layout as the stub reads it: the overlay start from the section
// table, a header with PayloadSize and DataEnd set, the payload archive right behind the
// header and exactly PayloadSize long, the runtime archive where the stub's signature
// search lands (right behind the payload) and ending at DataEnd, with the runtime
// library and its data files; both archives' entries by CheckArchiveEntries; zero
// padding to a multiple of 8, then either the end of the file or the certificate table.
// A fault there ends the check. Then what the stub checks when it starts: the signature
// of a signed package (ReadPackageSignature, judged by the stub's rule) and the runtime
// library (CheckRuntimeLibrary), each fault a reason of its own. With extract, every
// entry of both archives is decoded by the stub's methods and its CRC checked. Returns
// 0 when the package is sound, else 1 with the reasons in verdict->faults.
int VerifyPackage(const std::string &path, bool extract, PackageVerdict *verdict);

// What the package is, as verify's line says it: "payload 3 entries, runtime 7 entries,
// every CRC checked, signed by ..." with the notes in brackets.
std::string DescribeVerdict(const PackageVerdict &verdict);

// Prints the package's layout, its stub's resources and both archives' entries to out.
// Returns 0, or 1 with *message when the file is no package at all.
int InspectPackage(const std::string &path, FILE *out, std::string *message);

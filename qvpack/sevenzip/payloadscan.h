// payloadscan.h: walks the payload folder before anything is packed, and refuses what
// the stub could not extract.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PayloadEntry {
  std::string path;           // relative, with slashes, as 7zz stores it
  std::u16string windowsPath; // the same with backslashes
  bool isFolder;
  uint64_t size;
};

struct PayloadListing {
  std::vector<PayloadEntry> entries; // folders before their content, names sorted
  uint64_t fileBytes;                // the solid block's size once unpacked
};

// Lists folder the way 7zz will pack it (symbolic links are followed) and checks every
// entry: a path inside the payload that the stub refuses (CheckEntryName), a name that
// is not UTF-8 or holds a backslash, names that differ only in letter case, files that
// are not regular files or cannot be read, and a link that loops. An empty folder is
// refused too. The payload may be of any size (the package it makes may not: WritePackage).
// Returns 0 or fills *message: the one fault, or every refused entry on a line of its own
// (the walk goes on past a refused entry, so a single run names them all; a refused
// folder's content is not looked at).
int ScanPayload(const std::string &folder, PayloadListing *listing, std::string *message);

// The payload file whose path equals path (backslashes), letter case aside; null if none.
const PayloadEntry *FindPayloadFile(const PayloadListing &listing, const std::u16string &path);

// resourcecontent.h: the data of the resources qvpack writes into a stub: the string
// table block, the version block and the application manifest.
#pragma once

#include <stdint.h>

#include <string>

#include "host/bytebuffer.h"

enum { kStringBlockSize = 16 }; // strings per RT_STRING block; block n holds ids 16(n-1) to 16n-1

// Reads an RT_STRING block into its 16 strings (missing ones empty). Returns 0, or 1 when
// a length runs past the data.
int ParseStringBlock(const ByteBuffer &data, std::u16string strings[kStringBlockSize]);
ByteBuffer BuildStringBlock(const std::u16string strings[kStringBlockSize]);

struct VersionFacts {
  uint16_t version[4];          // file and product version
  std::u16string versionText;   // "3.2.0.0"
  std::u16string title;         // ProductName; FileDescription is "<title> Setup"
  std::u16string maker;         // CompanyName; LegalCopyright is "Copyright (C) <maker>"; empty: neither
  std::u16string internalName;  // InternalName
  std::u16string fileName;      // OriginalFilename
};

// VS_VERSIONINFO: VS_FIXEDFILEINFO (an application for Windows NT, no flags), the string
// table "000004b0" (language neutral, Unicode) and the translation 0x0000 1200.
ByteBuffer BuildVersionBlock(const VersionFacts &facts);

// Finds the value of the version attribute of the manifest's own assemblyIdentity (the
// first one; the later ones are its dependencies). Returns 0, or 1 with *message.
int FindManifestVersion(const ByteBuffer &manifest, size_t *start, size_t *length, std::string *message);

// Sets the version attribute of the manifest's own assemblyIdentity (the first one; the
// later ones are its dependencies). Returns 0, or 1 with *message when it has none.
int SetManifestVersion(ByteBuffer *manifest, const std::string &version, std::string *message);

// The level attribute of the manifest's requestedExecutionLevel ("asInvoker" in the
// stub's own). Returns 0, or 1 with *message when it has none.
int FindManifestExecutionLevel(const ByteBuffer &manifest, size_t *start, size_t *length, std::string *message);
int SetManifestExecutionLevel(ByteBuffer *manifest, const std::string &level, std::string *message);

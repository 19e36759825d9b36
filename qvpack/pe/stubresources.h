// stubresources.h: rewrites the stub image's resources for one package: the title and
// the package constants (string ids 0 and 5 to 11), the version block, the manifest's
// version and execution level, and the icon group "MAINICON".
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/bytebuffer.h"
#include "pe/iconfile.h"

struct StubIdentity {
  std::u16string title;             // string 0, ProductName
  std::u16string maker;             // CompanyName
  std::string versionText;          // "3.2.0.0"
  uint16_t version[4];
  std::u16string destinationFolder; // string 5
  std::u16string launchTarget;      // string 6: a payload path with backslashes, or "|"
  std::u16string launchArguments;   // string 8
  std::u16string silentLaunchArguments; // string 9
  bool wait;                        // string 10
  bool temporary;                   // string 11
  std::string executionLevel;       // the manifest's requestedExecutionLevel; empty: kept
  std::u16string internalName;      // version block: InternalName, OriginalFilename
  std::u16string fileName;
  bool replaceIcon;
  std::vector<IconImage> icon;
};

// What a stub's resources say of the package (empty where a string is missing).
struct StubFacts {
  std::u16string strings[16]; // ids 0 to 15
  std::string manifestVersion;
  std::string executionLevel;
  size_t iconImages;
  std::u16string maker; // CompanyName of the version block, empty when none
};

// Rewrites image (a bare stub, no overlay) in place. The string block keeps ids 1 to 4
// and 12 to 15 as they are. Returns 0 or fills *message; on failure image is unchanged.
int RewriteStubResources(ByteBuffer *image, const StubIdentity &identity, std::string *message);

// Reads what the stub's resources hold. Returns 0 or fills *message.
int ReadStubFacts(const ByteBuffer &image, StubFacts *facts, std::string *message);

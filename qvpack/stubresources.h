// stubresources.h: rewrites the stub image's resources for one package: the title and
// the package constants (string ids 0 and 5 to 11), the version block, the manifest's
// version and execution level, and the icon group "MAINICON".
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bytebuffer.h"
#include "iconfile.h"

// The launch step's settings, in the string block behind the ids of packageformat.h. An
// empty string is the default: no arguments, no waiting, a destination folder.
enum {
  kStringLaunchArguments = 8,        // given to the launch target in an attended run
  kStringSilentLaunchArguments = 9,  // given to it in a silent run with /l
  kStringWait = 10,                  // "1": wait for the launched program to end
  kStringTemporary = 11              // "1": extract into the work folder, launch, wait, remove
};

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
};

// Rewrites image (a bare stub, no overlay) in place. The string block keeps ids 1 to 4
// and 12 to 15 as they are. Returns 0 or fills *message; on failure image is unchanged.
int RewriteStubResources(ByteBuffer *image, const StubIdentity &identity, std::string *message);

// Reads what the stub's resources hold. Returns 0 or fills *message.
int ReadStubFacts(const ByteBuffer &image, StubFacts *facts, std::string *message);

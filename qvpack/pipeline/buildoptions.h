// buildoptions.h: the options of "qvpack build", the usage text, and the parser that
// turns a command line into them.
#pragma once

#include <string>
#include <vector>

// qvpack's exit codes; the parser and the build pipeline return them too.
enum { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

extern const char kUsage[];

// What a package is without --version: the version block, the manifest and string 7 need
// four numbers, and 1.0.0.0 is the one Windows tools show for a first release.
extern const char kDefaultPackageVersion[]; // "1.0.0.0"

struct BuildOptions {
  std::string payloadFolder;
  std::string stubPath;
  std::string libraryPath;
  std::string dataFolder;
  std::string outputPath;
  std::string title;
  std::string version;
  std::string maker;
  std::string iconPath;
  std::string destinationFolder;
  std::string launchPath;
  bool noLaunch;
  // Stored for the launch step, which the stub performs with them.
  std::string launchArguments;       // given to the launch target in an attended run
  std::string silentLaunchArguments; // given to it in a silent run with /l
  bool wait;                         // the package waits for the launched program
  bool temporary;                    // extract into the work folder, launch, wait, remove
  std::string elevation;             // the manifest's requestedExecutionLevel; empty: the stub's
  std::string level;                 // the payload's compression level by name; empty: the default
  std::string languages;             // --languages: codes the package carries; empty: the data's all
  std::vector<std::string> texts;    // --texts values, FILE or CODE=FILE, one per language
  // The wizard's images (runtime data, not the stub's resources, so they need no --title).
  std::string headerImagePath;       // qvheader.bmp from it; empty: the data folder's, or the icon
  std::string sideImagePath;         // qvwaterm.bmp from it; empty: the data folder's
  std::string signPkcs12;
  std::string signCertificate;
  std::string signKey;
  std::string signTimestamp;         // an RFC 3161 time-stamping service's URL
};

// Parses the arguments that follow "build" into *options (value-initialise it first).
// Every option takes "--name value" or "--name=value"; a later one replaces an earlier
// one, but for --texts, which may be given once per language. Checks what every build
// needs (--payload, -o with a name ending in .exe, --title), the values with a fixed form
// and the options that need or exclude each other. Returns kExitOk, or kExitUsage with the
// problem in *message (one line).
int ParseBuildOptions(const std::vector<std::string> &arguments, BuildOptions *options, std::string *message);

// Gives the stub, the runtime library and the data folder that were not named their
// defaults beside the qvpack executable, where the build puts them. Returns kExitOk, or
// kExitFailure with *message.
int FillDefaults(BuildOptions *options, std::string *message);

// The folder of qvpack's inputs: executableFolder itself when the stub is there (the
// build's bin folder), else ../lib/qvsfx from it when the stub is there (an installed
// qvpack in <prefix>/bin), else executableFolder.
std::string FindInstalledFiles(const std::string &executableFolder);

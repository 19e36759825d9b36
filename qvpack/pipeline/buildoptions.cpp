// buildoptions.cpp: the usage text and the option parser of "qvpack build".
#include "pipeline/buildoptions.h"

#include <string.h>
#include <strings.h>

#include <filesystem>
#include <utility>

#include "sevenzip/archives.h"
#include "host/hostfiles.h"
#include "texts/languagecodes.h"
#include "texts/packagenames.h"
#include "signing/signing.h"

const char kUsage[] =
    "usage: qvpack build --payload DIR -o OUT.exe --title TEXT [options]\n"
    "       qvpack inspect [--json] PACKAGE\n"
    "       qvpack verify [--json] PACKAGE\n"
    "       qvpack --version\n"
    "       qvpack --help\n"
    "\n"
    "build: makes a package file from the stub image, the runtime library, its data files\n"
    "and the payload folder, and ends with a summary of what the package does. Nothing is\n"
    "written when an input is refused. On a terminal a build of more than a few seconds\n"
    "shows its progress in one line.\n"
    "  --payload DIR        folder whose content the package delivers\n"
    "  -o OUT.exe           package file to write; its name ends in .exe, and it may not\n"
    "                       be inside DIR\n"
    "  --title TEXT         package title: message box captions, ProductName, and the\n"
    "                       destination folder's name unless --dest-folder gives one\n"
    "package options:\n"
    "  --version A.B.C.D    package version: version block, manifest, ARCFILEVER;\n"
    "                       default: 1.0.0.0\n"
    "  --maker TEXT         maker: CompanyName and LegalCopyright; default: none (both\n"
    "                       left out of the version block)\n"
    "  --icon FILE.ico      application icon (icon group MAINICON); default: the stub's\n"
    "  --dest-folder NAME   folder made under the chosen parent; default: the title\n"
    "  --launch PATH        installer opened at the end, relative to the destination;\n"
    "                       default: the payload's only .msi file, else nothing\n"
    "  --no-launch          open nothing at the end\n"
    "  --launch-args TEXT   arguments given to the installer in an attended run\n"
    "  --silent-launch-args TEXT\n"
    "                       arguments given to it in a silent run (/s /l), e.g. /qn;\n"
    "                       default: the --launch-args; an .msi with arguments runs\n"
    "                       as msiexec /i\n"
    "                       (each at most 500 UTF-16 units, and only with a launch target)\n"
    "  --wait               wait for the installer and end with its exit code\n"
    "  --temporary          extract into the work folder, run the installer, wait for it\n"
    "                       and remove the files; excludes --dest-folder and --no-launch\n"
    "  --elevation LEVEL    requestedExecutionLevel of the manifest: asInvoker (default),\n"
    "                       highestAvailable or requireAdministrator\n"
    "language texts (without them the data's qvlng.dat goes in as it is):\n"
    "  --languages CODES    the languages the package carries, in this order, e.g. en,de:\n"
    "                       en de fr es it pt-BR nl pl ja zh-CN; the first is shown where\n"
    "                       the user's language is not carried. Default: the data's all\n"
    "  --texts FILE         texts replacing the language data's: UTF-8, one #key=text a\n"
    "                       line (a line starting with ; is a comment); they are English's\n"
    "                       (the data's first language), the other languages keep theirs\n"
    "  --texts CODE=FILE    the texts of one language (de=texts-de.txt); one per language.\n"
    "                       A text is one line; in #usage, \\n makes a line break\n"
    "wizard images (BMP: 1, 4, 8, 16, 24 or 32 bits, not RLE; PNG: any form; transparency\n"
    "is laid on the pages' white):\n"
    "  --header-image FILE  top right of the destination and progress pages: 90 x 58\n"
    "                       pixels for 96 DPI, 135 x 87 for 144 DPI\n"
    "  --side-image FILE    left of the final page: 180 x 350 for 96 DPI, 270 x 525 for\n"
    "                       144 DPI\n"
    "                       (each at most its 144-DPI size and at least a quarter of its\n"
    "                       96-DPI area; one near its box's size is stretched to the box,\n"
    "                       so it keeps the box's aspect ratio within 3 %)\n"
    "                       without --header-image, a package with --icon shows the\n"
    "                       icon's 48 x 48 image in the header\n"
    "compression:\n"
    "  --level LEVEL        fast, normal or best (default): how hard the payload is\n"
    "                       compressed; x86 executables get the BCJ2 filter (BCJ above\n"
    "                       128 MiB of them) at normal and best; fast packs everything\n"
    "                       in parts of 16 MiB on all threads, executables with BCJ: a\n"
    "                       build many times faster, a package about a fifth larger\n"
    "signing options (osslsigncode, SHA-256):\n"
    "  --sign-pkcs12 FILE   certificate and key in a PKCS#12 file\n"
    "  --sign-cert CERT.pem --sign-key KEY.pem\n"
    "                       certificate (chain) and private key in PEM files\n"
    "                       the key's password, if any: environment QVPACK_SIGN_PASSWORD\n"
    "  --sign-timestamp URL RFC 3161 time-stamping service (http:// or https://), so that\n"
    "                       the signature stays valid after the certificate expires; the\n"
    "                       time stamp is the service's time, so a time-stamped package\n"
    "                       is never byte for byte the same as another\n"
    "inputs (defaults: beside the qvpack executable, where the build puts them, or in\n"
    "../lib/qvsfx/ from it, where make install puts them):\n"
    "  --stub FILE          stub image (qvstub.exe)\n"
    "  --core FILE          runtime library (QVCore.dll): an i386 DLL that exports every\n"
    "                       operation the stub binds\n"
    "  --data DIR           runtime data files (runtime/)\n"
    "environment:\n"
    "  SOURCE_DATE_EPOCH    time (seconds since 1970) given to the runtime files and the\n"
    "                       signature, for reproducible packages; payload files keep theirs\n"
    "  QVPACK_VERBOSE=1     a signing failure also shows osslsigncode's own output\n"
    "\n"
    "inspect: prints the overlay start, the header, the stub's title, version and package\n"
    "names, the launch target, its arguments, waiting, temporary mode, the elevation, the\n"
    "languages carried and the texts --texts set, both archives' entries (attributes,\n"
    "time, size, method, name), the sizes of the wizard's images and whether a signature\n"
    "follows.\n"
    "verify: reads the package as the stub does: the layout it relies on, both archives'\n"
    "entry names and folders by the stub's rules (no two payload names that Windows\n"
    "takes for one, letter case aside), every block decoded with the stub's methods\n"
    "and every CRC checked; the runtime library as --core is checked; a signed package's\n"
    "Authenticode signature checked (the file's digest, the signer's signature over it)\n"
    "as the stub checks it when it starts, naming the signer and a time stamp. Trust in\n"
    "the signer's certificate is not checked, as the stub does not ask for it either.\n"
    "Exits with 1 and the faults, one line each.\n"
    "  --json               inspect and verify print one JSON object instead, for\n"
    "                       pipelines: the package's title, version, maker, launch,\n"
    "                       signature, languages, texts and every entry with its size and\n"
    "                       CRC; verify's verdict (\"sound\" or \"unsound\") and each reason\n"
    "exit codes: 0 done, 1 refused or failed, 2 usage error\n";

const char kDefaultPackageVersion[] = "1.0.0.0";

// Accepts "--name value" and "--name=value"; returns 1 when the argument at *index is the
// option, with *problem set when its value is missing or empty.
static int MatchOption(const char *name, const std::vector<std::string> &arguments, size_t *index,
                       std::string *value, std::string *problem) {
  const std::string &argument = arguments[*index];
  size_t length = strlen(name);
  if (argument.compare(0, length, name) != 0) return 0;
  if (argument.size() > length && argument[length] == '=') {
    *value = argument.substr(length + 1);
  } else if (argument.size() == length) {
    if (*index + 1 >= arguments.size()) {
      *problem = std::string("missing value after ") + name;
      return 1;
    }
    *value = arguments[++*index];
  } else {
    return 0;
  }
  if (value->empty()) *problem = std::string("empty value for ") + name;
  return 1;
}

static int RefuseUsage(std::string *message, const std::string &problem) {
  *message = problem;
  return kExitUsage;
}

int ParseBuildOptions(const std::vector<std::string> &arguments, BuildOptions *options, std::string *message) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string problem, texts;
    if (MatchOption("--texts", arguments, &i, &texts, &problem)) {
      if (!problem.empty()) return RefuseUsage(message, problem);
      options->texts.push_back(texts);
      continue;
    }
    if (arguments[i] == "--no-launch" || arguments[i] == "--wait" || arguments[i] == "--temporary") {
      bool *flag = arguments[i] == "--no-launch" ? &options->noLaunch
                   : arguments[i] == "--wait"    ? &options->wait
                                                 : &options->temporary;
      *flag = true;
      continue;
    }
    if (MatchOption("--payload", arguments, &i, &options->payloadFolder, &problem) ||
        MatchOption("--stub", arguments, &i, &options->stubPath, &problem) ||
        MatchOption("--core", arguments, &i, &options->libraryPath, &problem) ||
        MatchOption("--data", arguments, &i, &options->dataFolder, &problem) ||
        MatchOption("--title", arguments, &i, &options->title, &problem) ||
        MatchOption("--version", arguments, &i, &options->version, &problem) ||
        MatchOption("--maker", arguments, &i, &options->maker, &problem) ||
        MatchOption("--icon", arguments, &i, &options->iconPath, &problem) ||
        MatchOption("--dest-folder", arguments, &i, &options->destinationFolder, &problem) ||
        MatchOption("--launch-args", arguments, &i, &options->launchArguments, &problem) ||
        MatchOption("--silent-launch-args", arguments, &i, &options->silentLaunchArguments, &problem) ||
        MatchOption("--launch", arguments, &i, &options->launchPath, &problem) ||
        MatchOption("--elevation", arguments, &i, &options->elevation, &problem) ||
        MatchOption("--level", arguments, &i, &options->level, &problem) ||
        MatchOption("--languages", arguments, &i, &options->languages, &problem) ||
        MatchOption("--header-image", arguments, &i, &options->headerImagePath, &problem) ||
        MatchOption("--side-image", arguments, &i, &options->sideImagePath, &problem) ||
        MatchOption("--sign-pkcs12", arguments, &i, &options->signPkcs12, &problem) ||
        MatchOption("--sign-cert", arguments, &i, &options->signCertificate, &problem) ||
        MatchOption("--sign-key", arguments, &i, &options->signKey, &problem) ||
        MatchOption("--sign-timestamp", arguments, &i, &options->signTimestamp, &problem) ||
        MatchOption("-o", arguments, &i, &options->outputPath, &problem)) {
      if (!problem.empty()) return RefuseUsage(message, problem);
      continue;
    }
    return RefuseUsage(message, "unknown argument: " + arguments[i]);
  }
  if (options->payloadFolder.empty()) return RefuseUsage(message, "missing --payload DIR");
  if (options->outputPath.empty()) return RefuseUsage(message, "missing -o OUT.exe");
  // Windows starts a package by its extension: without .exe it would be opened as a
  // document, or not at all.
  std::string fileName = std::filesystem::path(options->outputPath).filename().string();
  if (fileName.size() <= 4 || strcasecmp(fileName.c_str() + fileName.size() - 4, ".exe") != 0)
    return RefuseUsage(message, "-o " + options->outputPath + ": the package's file name must end in .exe");
  // Without a title the package would carry the stub's own name in its windows, its file
  // properties and its destination folder.
  if (options->title.empty())
    return RefuseUsage(message, "missing --title TEXT: the package's name in its windows, its file properties and "
                                "its destination folder");
  uint16_t version[4];
  std::string problem;
  if (!options->version.empty() && ParseVersion(options->version, version, &problem) != 0)
    return RefuseUsage(message, problem);
  if (!options->launchPath.empty() && options->noLaunch)
    return RefuseUsage(message, "--launch and --no-launch exclude each other");
  const std::pair<bool, const char *> launchOnly[] = {{!options->launchArguments.empty(), "--launch-args"},
                                                      {!options->silentLaunchArguments.empty(), "--silent-launch-args"},
                                                      {options->wait, "--wait"},
                                                      {options->temporary, "--temporary"}};
  for (const auto &option : launchOnly)
    if (option.first && options->noLaunch)
      return RefuseUsage(message, std::string(option.second) + " needs something to launch: leave out --no-launch");
  // A temporary package has no destination: its files live in the work folder.
  if (options->temporary && !options->destinationFolder.empty())
    return RefuseUsage(message, "--temporary and --dest-folder exclude each other: a temporary package "
                                "extracts into its work folder");
  if (!options->elevation.empty() && options->elevation != "asInvoker" && options->elevation != "highestAvailable" &&
      options->elevation != "requireAdministrator")
    return RefuseUsage(message, "--elevation " + options->elevation +
                                    ": give asInvoker, highestAvailable or requireAdministrator");
  int level = kLevelDefault;
  if (!options->level.empty() && ParseCompressionLevel(options->level, &level) != 0)
    return RefuseUsage(message, "--level " + options->level + ": give fast, normal or best");
  std::vector<const PackageLanguage *> languages;
  if (!options->languages.empty() && ParseLanguageList(options->languages, &languages, &problem) != 0)
    return RefuseUsage(message, problem);
  std::vector<TextsOption> texts;
  for (const std::string &value : options->texts) {
    TextsOption option;
    if (ParseTextsOption(value, &option, &problem) != 0) return RefuseUsage(message, problem);
    for (const TextsOption &earlier : texts)
      if (earlier.language == option.language)
        return RefuseUsage(message, "--texts " + value + ": a second texts file for " +
                                        (option.language ? option.language->name : "English (no code)") +
                                        ", after " + earlier.path + ": give one file per language");
    texts.push_back(option);
  }
  bool pemSigning = !options->signCertificate.empty() || !options->signKey.empty();
  if (pemSigning && (options->signCertificate.empty() || options->signKey.empty()))
    return RefuseUsage(message, "--sign-cert and --sign-key go together");
  if (pemSigning && !options->signPkcs12.empty())
    return RefuseUsage(message, "sign with --sign-pkcs12 or with --sign-cert and --sign-key, not both");
  if (!options->signTimestamp.empty() && !pemSigning && options->signPkcs12.empty())
    return RefuseUsage(message, "--sign-timestamp time-stamps a signature: give --sign-pkcs12, or --sign-cert and "
                                "--sign-key, too");
  if (!options->signTimestamp.empty() && !IsTimestampUrl(options->signTimestamp))
    return RefuseUsage(message, "--sign-timestamp " + options->signTimestamp +
                                    ": give the service's http:// or https:// address");
  return kExitOk;
}

int FillDefaults(BuildOptions *options, std::string *message) {
  if (!options->stubPath.empty() && !options->libraryPath.empty() && !options->dataFolder.empty())
    return kExitOk;
  std::string folder;
  int error = GetExecutableFolder(&folder);
  if (error) {
    *message = std::string("cannot find the folder of qvpack itself: ") + strerror(error);
    return kExitFailure;
  }
  std::filesystem::path beside = FindInstalledFiles(folder);
  if (options->stubPath.empty()) options->stubPath = (beside / "qvstub.exe").string();
  if (options->libraryPath.empty()) options->libraryPath = (beside / kRuntimeLibraryName).string();
  if (options->dataFolder.empty()) options->dataFolder = (beside / "runtime").string();
  return kExitOk;
}

std::string FindInstalledFiles(const std::string &executableFolder) {
  std::filesystem::path beside(executableFolder);
  std::error_code error;
  if (std::filesystem::is_regular_file(beside / "qvstub.exe", error)) return beside.string();
  std::filesystem::path installed = beside.parent_path() / "lib" / "qvsfx";
  if (std::filesystem::is_regular_file(installed / "qvstub.exe", error)) return installed.string();
  return beside.string(); // the messages then name the files where the build puts them
}

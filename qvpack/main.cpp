// main.cpp: the qvpack command line: "build" assembles a package file, "inspect" lists
// one, "verify" reads one the way the stub will.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "archives.h"
#include "entryname.h"
#include "hostfiles.h"
#include "iconfile.h"
#include "packagecheck.h"
#include "packagenames.h"
#include "packagereader.h"
#include "packagewriter.h"
#include "payloadscan.h"
#include "signing.h"
#include "stubresources.h"
#include "textcodec.h"

// main uses these as the go-on signal too: ParseBuildOptions, FillDefaults and BuildPackage each
// return one, and the next step runs only while the result is kExitOk. kExitOk must therefore stay
// 0, also because ParseBuildOptions tests a usage error as "not zero".
enum { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// Printed by fputs, or as a %s argument in ReportUsage, never as a format, so a percent sign in
// the text needs no doubling. The default names given here have to follow FillDefaults when that
// changes.
static const char kUsage[] =
    "usage: qvpack build --payload DIR -o OUT.exe [package options] [signing options]\n"
    "       qvpack inspect PACKAGE\n"
    "       qvpack verify PACKAGE\n"
    "       qvpack --help\n"
    "\n"
    "build: makes a package file from the stub image, the runtime library, its data files\n"
    "and the payload folder. Nothing is written when an input is refused.\n"
    "  --payload DIR        folder whose content the package delivers\n"
    "  -o OUT.exe           package file to write\n"
    "package options (without them the stub's own resources are kept as they are):\n"
    "  --title TEXT         package title: message box captions, ProductName\n"
    "  --version A.B.C.D    package version: version block, manifest, ARCFILEVER\n"
    "  --maker TEXT         maker: CompanyName and LegalCopyright\n"
    "                       (--title, --version and --maker go together, and the options\n"
    "                       below need them)\n"
    "  --icon FILE.ico      application icon (icon group MAINICON); default: the stub's\n"
    "  --dest-folder NAME   folder made under the chosen parent; default: the title\n"
    "  --launch PATH        installer opened at the end, relative to the destination;\n"
    "                       default: the payload's only .msi file, else nothing\n"
    "  --no-launch          open nothing at the end\n"
    "signing options (osslsigncode, SHA-256):\n"
    "  --sign-pkcs12 FILE   certificate and key in a PKCS#12 file\n"
    "  --sign-cert CERT.pem --sign-key KEY.pem\n"
    "                       certificate (chain) and private key in PEM files\n"
    "                       the key's password, if any: environment QVPACK_SIGN_PASSWORD\n"
    "inputs (defaults: beside the qvpack executable, where the build puts them):\n"
    "  --stub FILE          stub image (qvstub.exe)\n"
    "  --core FILE          runtime library (QVCore.dll)\n"
    "  --data DIR           runtime data files (runtime/)\n"
    "environment:\n"
    "  SOURCE_DATE_EPOCH    time (seconds since 1970) given to the runtime files and the\n"
    "                       signature, for reproducible packages; payload files keep theirs\n"
    "\n"
    "inspect: prints the overlay start, the header, the stub's title, version and package\n"
    "names, both archives' entries (attributes, time, size, method, name) and whether a\n"
    "signature follows.\n"
    "verify: reads the package as the stub does: the layout it relies on, both archives'\n"
    "entry names and folders by the stub's rules, every block decoded with the stub's\n"
    "methods and every CRC checked; exits with 1 and the first fault.\n"
    "exit codes: 0 done, 1 refused or failed, 2 usage error\n";

// The command line as given, before anything is checked against the disk. An empty string means
// "option not given"; that is unambiguous because MatchOption refuses an empty value.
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
  std::string signPkcs12;
  std::string signCertificate;
  std::string signKey;
};

// Prints problem and detail joined without a separator, so callers put the space into one of them.
// The whole usage text follows on stderr. The return value is the exit code, which lets callers
// report and return in one statement.
static int ReportUsage(const char *problem, const char *detail) {
  fprintf(stderr, "qvpack: %s%s\n%s", problem, detail, kUsage);
  return kExitUsage;
}

static int ReportFailure(const std::string &message) {
  fprintf(stderr, "qvpack: %s\n", message.c_str());
  return kExitFailure;
}

// Accepts "--name value" and "--name=value"; returns 1 when argument is the option.
static int MatchOption(const char *name, int argc, char **argv, int *index, std::string *value, int *usageError) {
  const char *argument = argv[*index];
  size_t length = strlen(name);
  // Only a prefix has matched so far, and the character behind it decides. "--sign-certs" begins
  // with "--sign-cert" but goes on with "s", so it falls through to "return 0" and can still be
  // reported as unknown.
  if (strncmp(argument, name, length) != 0) return 0;
  if (argument[length] == '=') {
    *value = argument + length + 1;
  } else if (argument[length] == 0) {
    // Without this check the value would be read from behind the last argument. The result is
    // still 1, since the argument was recognised; the error travels through *usageError, and
    // *value keeps what it had.
    if (*index + 1 >= argc) {
      *usageError = ReportUsage("missing value after ", name);
      return 1;
    }
    *value = argv[++*index];
  } else {
    return 0;
  }
  // Covers both "--title=" and "--title" followed by an empty argument. An empty value let through
  // here would later look like an option that was not given.
  if (value->empty()) *usageError = ReportUsage("empty value for ", name);
  return 1;
}

// Collects the options first and checks their combinations after the loop, so their order on the
// command line does not matter. An option given twice keeps its last value. Returns kExitOk, or
// kExitUsage with the problem already printed.
static int ParseBuildOptions(int argc, char **argv, BuildOptions *options) {
  for (int i = 2; i < argc; ++i) {
    int usageError = 0;
    if (strcmp(argv[i], "--no-launch") == 0) {
      options->noLaunch = true;
      continue;
    }
    // The || chain stops at the first option that matches. MatchOption moves i on when the value
    // is an argument of its own: for "--title Foo" at i = 4 it leaves i at 5, and the loop's ++i
    // then goes to 6.
    if (MatchOption("--payload", argc, argv, &i, &options->payloadFolder, &usageError) ||
        MatchOption("--stub", argc, argv, &i, &options->stubPath, &usageError) ||
        MatchOption("--core", argc, argv, &i, &options->libraryPath, &usageError) ||
        MatchOption("--data", argc, argv, &i, &options->dataFolder, &usageError) ||
        MatchOption("--title", argc, argv, &i, &options->title, &usageError) ||
        MatchOption("--version", argc, argv, &i, &options->version, &usageError) ||
        MatchOption("--maker", argc, argv, &i, &options->maker, &usageError) ||
        MatchOption("--icon", argc, argv, &i, &options->iconPath, &usageError) ||
        MatchOption("--dest-folder", argc, argv, &i, &options->destinationFolder, &usageError) ||
        MatchOption("--launch", argc, argv, &i, &options->launchPath, &usageError) ||
        MatchOption("--sign-pkcs12", argc, argv, &i, &options->signPkcs12, &usageError) ||
        MatchOption("--sign-cert", argc, argv, &i, &options->signCertificate, &usageError) ||
        MatchOption("--sign-key", argc, argv, &i, &options->signKey, &usageError) ||
        MatchOption("-o", argc, argv, &i, &options->outputPath, &usageError)) {
      if (usageError) return usageError;
      continue;
    }
    return ReportUsage("unknown argument: ", argv[i]);
  }
  if (options->payloadFolder.empty()) return ReportUsage("missing ", "--payload DIR");
  if (options->outputPath.empty()) return ReportUsage("missing ", "-o OUT.exe");
  // Any one of these options makes the package an own package, which then needs title, version and
  // maker. BuildPackage relies on this rule: it looks at the title alone to decide whether the
  // stub's resources are rewritten.
  bool ownPackage = !options->title.empty() || !options->version.empty() || !options->maker.empty() ||
                    !options->iconPath.empty() || !options->destinationFolder.empty() ||
                    !options->launchPath.empty() || options->noLaunch;
  // A package of its own names itself completely: a version block with the sample's maker
  // under another title would be wrong in every file property sheet.
  if (ownPackage && (options->title.empty() || options->version.empty() || options->maker.empty()))
    return ReportUsage("--title, --version and --maker go together, and --icon, --dest-folder, --launch and "
                       "--no-launch need them",
                       "");
  if (!options->launchPath.empty() && options->noLaunch) return ReportUsage("--launch and --no-launch exclude each other", "");
  // Either PEM option counts as a wish to sign, so that a lone --sign-key is refused and not
  // silently ignored. After these checks a certificate implies a key, and at most one of the two
  // signing ways is set.
  bool pemSigning = !options->signCertificate.empty() || !options->signKey.empty();
  if (pemSigning && (options->signCertificate.empty() || options->signKey.empty()))
    return ReportUsage("--sign-cert and --sign-key go together", "");
  if (pemSigning && !options->signPkcs12.empty())
    return ReportUsage("sign with --sign-pkcs12 or with --sign-cert and --sign-key, not both", "");
  return kExitOk;
}

// Defaults come from the folder of the qvpack executable, where the build puts them.
static int FillDefaults(BuildOptions *options) {
  // With all three inputs named the executable's folder is not needed, so a failure to find it
  // must not stop the build.
  if (!options->stubPath.empty() && !options->libraryPath.empty() && !options->dataFolder.empty())
    return kExitOk;
  std::string folder;
  int error = GetExecutableFolder(&folder);
  if (error) return ReportFailure(std::string("cannot find the folder of qvpack itself: ") + strerror(error));
  if (options->stubPath.empty()) options->stubPath = JoinPath(folder, "qvstub.exe");
  if (options->libraryPath.empty()) options->libraryPath = JoinPath(folder, kRuntimeLibraryName);
  if (options->dataFolder.empty()) options->dataFolder = JoinPath(folder, "runtime");
  return kExitOk;
}

// SOURCE_DATE_EPOCH: unset or empty means "the files' own times".
static int ReadSourceDateEpoch(bool *isSet, int64_t *seconds, std::string *message) {
  const char *value = getenv("SOURCE_DATE_EPOCH");
  *isSet = value != nullptr && *value != 0;
  *seconds = 0;
  if (!*isSet) return 0;
  // Up to the year 9999: later times do not fit a FAT or a 7z time that Windows shows.
  const int64_t limit = 253402300799;
  for (const char *p = value; *p; ++p) {
    // The range is tested before the multiplication. *seconds is at most the limit when it is
    // multiplied, so it can reach at most ten times the limit plus 9, about 2.5e12, and cannot
    // overflow int64_t however many digits follow. A sign or a space is refused as well.
    if (*p < '0' || *p > '9' || *seconds > limit) {
      *message = std::string("SOURCE_DATE_EPOCH=") + value + ": not a number of seconds since 1970";
      return 1;
    }
    *seconds = *seconds * 10 + (*p - '0');
  }
  // The loop tests the value before it takes a digit in, so the value after the last digit still
  // has to be tested here.
  if (*seconds > limit) {
    *message = std::string("SOURCE_DATE_EPOCH=") + value + ": later than the year 9999";
    return 1;
  }
  return 0;
}

// The part behind the last "/": "dist/Setup.exe" gives "Setup.exe", and a path without a slash is
// returned whole.
static std::string BaseName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Turns the package options into the stub's new resources; checks everything it is given.
static int PrepareIdentity(const BuildOptions &options, const PayloadListing &payload, StubIdentity *identity,
                           std::string *message) {
  *identity = StubIdentity();
  if (CheckResourceText("--title", options.title, kStubStringUnits, &identity->title, message) != 0) return 1;
  if (CheckResourceText("--maker", options.maker, kStubStringUnits, &identity->maker, message) != 0) return 1;
  if (ParseVersion(options.version, identity->version, message) != 0) return 1;
  identity->versionText = options.version;

  // The title names one folder as it is; a slash in it is no folder separator.
  if (options.destinationFolder.empty()) {
    // Slashes are looked for apart from CheckEntryName, because the title has to be one folder
    // name and not a path. With the title "Audio/Video" the rule check is skipped and the message
    // names the slash as the reason.
    bool separator = identity->title.find_first_of(u"/\\") != std::u16string::npos;
    int rule = separator ? kEntryNameOk : CheckEntryName(identity->title.c_str());
    if (separator || rule != kEntryNameOk) {
      *message = "the title \"" + options.title + "\" cannot name the destination folder (" +
                 (separator ? "it holds a slash or a backslash" : EntryNameResultText(rule)) +
                 "): give one with --dest-folder NAME";
      return 1;
    }
  }
  // A title that serves as folder name passes through the same path check as a given
  // --dest-folder, including the length limit of kStubStringUnits.
  std::string folder = options.destinationFolder.empty() ? options.title : options.destinationFolder;
  if (CheckRelativePath("--dest-folder", folder, kStubStringUnits, &identity->destinationFolder, message) != 0)
    return 1;

  // A target of "|" means that nothing is opened; InspectPackage shows it as "nothing". It differs
  // from an empty string, which InspectPackage lists as the stub's own default, so "open nothing"
  // has to be written out.
  if (options.noLaunch) {
    identity->launchTarget = u"|";
  } else if (!options.launchPath.empty()) {
    std::u16string path;
    if (CheckRelativePath("--launch", options.launchPath, kStubStringUnits, &path, message) != 0) return 1;
    const PayloadEntry *entry = FindPayloadFile(payload, path);
    if (!entry) {
      *message = "--launch " + options.launchPath + ": the payload has no such file (give its path inside " +
                 options.payloadFolder + ")";
      return 1;
    }
    // The path stored is the one the payload listing holds, not the text typed after --launch.
    identity->launchTarget = entry->windowsPath;
  } else {
    // Pointers into payload.entries, valid because the listing is const here and outlives this
    // function's use of them.
    std::vector<const PayloadEntry *> installers;
    for (const PayloadEntry &entry : payload.entries) {
      // Case is folded to capitals, so "Setup.msi" and "SETUP.MSI" both match. The size test keeps
      // the subtraction below from wrapping and leaves out a path that is nothing but ".msi".
      std::u16string name = FoldAsciiCase(entry.windowsPath);
      if (!entry.isFolder && name.size() > 4 && name.compare(name.size() - 4, 4, u".MSI") == 0)
        installers.push_back(&entry);
    }
    // Only an unambiguous choice is taken: one installer is opened, while none or several give
    // "|". Several are no error, but the note below tells the user why nothing will open.
    identity->launchTarget = installers.size() == 1 ? installers[0]->windowsPath : u"|";
    if (installers.size() > 1)
      fprintf(stderr, "qvpack: note: the payload holds %zu .msi files; the package will open none (name one with "
                      "--launch PATH)\n",
              installers.size());
    // The path chosen from the listing did not pass through CheckRelativePath as a --launch value
    // does, so its length is checked here. The one-unit "|" passes.
    if (identity->launchTarget.size() > kStubStringUnits) {
      *message = "the payload's installer path is too long for the stub: give a shorter one with --launch";
      return 1;
    }
  }

  std::string fileName = BaseName(options.outputPath);
  // A file name that does not convert to UTF-16 does not stop the build; the resources then carry
  // a neutral name, while the package is still written under the name given.
  if (!Utf8ToUtf16(fileName, &identity->fileName)) identity->fileName = u"setup.exe";
  identity->internalName = identity->fileName;
  std::u16string folded = FoldAsciiCase(identity->internalName);
  // The internal name loses its extension in any letter case: "Setup.EXE" becomes "Setup". The
  // test runs on the folded copy, but the cut is made in the original, whose letter case stays.
  if (folded.size() > 4 && folded.compare(folded.size() - 4, 4, u".EXE") == 0)
    identity->internalName.resize(identity->internalName.size() - 4);

  if (!options.iconPath.empty()) {
    identity->replaceIcon = true;
    if (ReadIconFile(options.iconPath, &identity->icon, message) != 0) return 1;
  }
  return 0;
}

// The signed file must still be the package the stub reads, with the certificate table
// right behind the padding.
static int CheckSignedPackage(const std::string &path, uint64_t unsignedLength, std::string *message) {
  std::string summary;
  // extract is false, so the layout and the entry rules are checked but no block is decoded.
  // Signing comes after both archives were read and checked, and decoding would take the longest.
  if (VerifyPackage(path, false, &summary, message) != 0) {
    *message = "osslsigncode's result is no sound package: " + *message;
    return 1;
  }
  PackageFacts facts;
  if (ReadPackageFacts(path, &facts, message) != 0) return 1;
  // VerifyPackage accepts an unsigned package too, so the presence of a signature needs its own
  // test. The certificate table has to start where the unsigned file ended: for 8408 unsigned
  // bytes its offset must be 8408.
  if (facts.certificateOffset != unsignedLength || facts.certificateSize == 0) {
    *message = "osslsigncode did not put the signature right behind the package";
    return 1;
  }
  return 0;
}

// What 7zz stored is what the stub will read: the archives must pass the stub's entry
// rules as they were made, before anything of the package is written.
static int CheckMadeArchive(const std::string &archivePath, bool runtime, std::string *message) {
  ArchiveInfo archive;
  std::string fault;
  // Offset 0, because the archive is still a file of its own here; inside the package the same
  // call gets the archive's offset. The entry check runs only when the archive could be read.
  if (ReadPackageArchive(archivePath, 0, &archive, &fault) != 0 || CheckArchiveEntries(archive, runtime, &fault) != 0) {
    *message = std::string("the ") + (runtime ? "runtime" : "payload") + " archive 7zz made: " + fault;
    return 1;
  }
  return 0;
}

// Works in three stages: check all inputs, build the stub image in memory, then make the archives
// and the package. Up to the temporary folder a failure may return at once. After it, failures go
// through "failed", so that the folder is removed on every path.
static int BuildPackage(const BuildOptions &options) {
  // Everything is checked before the archives are made: they take a while.
  std::string message;
  bool fixedTime = false;
  int64_t epoch = 0;
  if (ReadSourceDateEpoch(&fixedTime, &epoch, &message) != 0) return ReportFailure(message);
  // A folder as output would otherwise come to light only when the package is written or renamed,
  // after the archives were made.
  if (IsFolder(options.outputPath)) return ReportFailure(options.outputPath + ": is a folder; give the package's file name");
  size_t slash = options.outputPath.find_last_of('/');
  // "setup.exe" gives ".", "/setup.exe" gives "/", and "dist/setup.exe" gives "dist". The root
  // needs its own case because substr(0, 0) would be empty.
  std::string outputFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : options.outputPath.substr(0, slash);
  if (!IsFolder(outputFolder)) return ReportFailure(outputFolder + ": the folder for the package does not exist");
  // The key needs no test of its own, since ParseBuildOptions lets no key pass without its
  // certificate. The description in the request stays empty until the title is known further down.
  bool signing = !options.signPkcs12.empty() || !options.signCertificate.empty();
  SigningRequest signingRequest{options.signPkcs12, options.signCertificate, options.signKey, "", fixedTime, epoch};
  if (signing && CheckSigningRequest(signingRequest, &message) != 0) return ReportFailure(message);

  ByteBuffer stubImage;
  uint32_t overlayStart = 0;
  if (!IsRegularFile(options.stubPath)) return ReportFailure(options.stubPath + ": the stub is missing or not a file");
  if (ReadStubFile(options.stubPath, &stubImage, &overlayStart, &message) != 0) return ReportFailure(message);
  PayloadListing payload;
  if (ScanPayload(options.payloadFolder, &payload, &message) != 0) return ReportFailure(message);
  if (CheckRuntimeInputs(options.libraryPath, options.dataFolder, &message) != 0) return ReportFailure(message);

  // The title alone decides: ParseBuildOptions has made sure that title, version and maker come
  // together and that the other package options do not come without them.
  bool ownPackage = !options.title.empty();
  if (ownPackage) {
    StubIdentity identity;
    if (PrepareIdentity(options, payload, &identity, &message) != 0) return ReportFailure(message);
    if (RewriteStubResources(&stubImage, identity, &message) != 0)
      return ReportFailure(options.stubPath + ": cannot take the package's resources: " + message);
    signingRequest.description = options.title;
  } else if (signing) {
    // The stub keeps its own resources here, so the signature's description is taken from its
    // title, strings[0]. Unreadable resources are no failure at this point; the description then
    // stays empty.
    StubFacts facts;
    if (ReadStubFacts(stubImage, &facts, &message) == 0) signingRequest.description = Utf16ToUtf8(facts.strings[0]);
  }

  std::string tempFolder;
  int error = MakeTempFolder(&tempFolder);
  if (error) return ReportFailure(std::string("cannot create a temporary folder: ") + strerror(error));
  std::string payloadArchive = JoinPath(tempFolder, "payload.7z");
  std::string runtimeArchive = JoinPath(tempFolder, "runtime.7z");
  // An unsigned package is written straight to its destination. One that is to be signed first
  // goes to the temporary folder, so no unsigned file appears under the output name.
  std::string unsignedPackage = signing ? JoinPath(tempFolder, "unsigned.exe") : options.outputPath;
  PackageLayout layout;
  // From here each step runs only if no earlier one failed, and message keeps the first failure's
  // text. Do not return early from this chain: the temporary folder would stay behind.
  int failed = MakePayloadArchive(options.payloadFolder, payloadArchive, &message);
  if (!failed) failed = CheckMadeArchive(payloadArchive, false, &message);
  if (!failed)
    failed = MakeRuntimeArchive(options.libraryPath, options.dataFolder, tempFolder, runtimeArchive,
                                fixedTime ? &epoch : nullptr, &message);
  if (!failed) failed = CheckMadeArchive(runtimeArchive, true, &message);
  if (!failed)
    failed = WritePackage(stubImage, options.stubPath, payloadArchive, runtimeArchive, unsignedPackage, &layout,
                          &message);
  if (!failed && signing) {
    // The signed file is made beside the destination, not in the temporary folder, because rename
    // works only within one file system. An existing package under the output name is replaced
    // only after the signed one has passed CheckSignedPackage.
    std::string signedTemporary = options.outputPath + ".tmp";
    failed = SignPackage(unsignedPackage, signedTemporary, signingRequest, &message);
    if (!failed) failed = CheckSignedPackage(signedTemporary, layout.fileLength, &message);
    if (!failed && rename(signedTemporary.c_str(), options.outputPath.c_str()) != 0) {
      message = options.outputPath + ": cannot rename " + signedTemporary + " to it: " + strerror(errno);
      failed = 1;
    }
    // Reached after a failed signing, check or rename. The file may not exist yet, so the result
    // of unlink is ignored.
    if (failed) unlink(signedTemporary.c_str());
  }
  RemoveFolderTree(tempFolder);
  if (failed) return ReportFailure(message);
  uint64_t finalLength = layout.fileLength;
  // Signing makes the file longer than layout.fileLength, so the length is asked from the finished
  // file.
  GetFileLength(options.outputPath, &finalLength);
  printf("qvpack: wrote %s: overlay at %u, payload %llu bytes, runtime %llu bytes, %llu bytes in all%s\n",
         options.outputPath.c_str(), (unsigned)layout.overlayStart, (unsigned long long)layout.payloadSize,
         (unsigned long long)layout.runtimeSize, (unsigned long long)finalLength,
         signing ? ", signed" : "");
  return kExitOk;
}

// InspectPackage fails only before its first line of output, so a failure leaves stdout empty and
// the message on stderr stands alone.
static int RunInspect(const char *path) {
  std::string message;
  if (InspectPackage(path, stdout, &message) != 0) return ReportFailure(message);
  return kExitOk;
}

static int RunVerify(const char *path) {
  std::string summary, fault;
  // extract is true here, unlike in CheckSignedPackage: the user's check also decodes every block
  // of both archives. The faults do not name the package, so the path is put before them.
  if (VerifyPackage(path, true, &summary, &fault) != 0) return ReportFailure(std::string(path) + ": " + fault);
  printf("qvpack: %s: sound: %s\n", path, summary.c_str());
  return kExitOk;
}

int main(int argc, char **argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc < 2) return ReportUsage("missing command", "");
  if (strcmp(argv[1], "inspect") == 0 || strcmp(argv[1], "verify") == 0) {
    if (argc != 3) return ReportUsage(argv[1], " takes one package file");
    return strcmp(argv[1], "inspect") == 0 ? RunInspect(argv[2]) : RunVerify(argv[2]);
  }
  if (strcmp(argv[1], "build") != 0) return ReportUsage("unknown command: ", argv[1]);
  // Looked for before the options are parsed, so help is shown even when other arguments are wrong
  // or missing. An option's value counts too: "--title --help" prints the help.
  for (int i = 2; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0) {
      fputs(kUsage, stdout);
      return kExitOk;
    }
  // The parentheses matter: they zero the struct, so noLaunch starts as false. A plain
  // "BuildOptions options;" would leave it undefined.
  BuildOptions options = BuildOptions();
  int result = ParseBuildOptions(argc, argv, &options);
  if (result == kExitOk) result = FillDefaults(&options);
  if (result == kExitOk) result = BuildPackage(options);
  return result;
}

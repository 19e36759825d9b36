// buildpipeline.cpp: the steps of "qvpack build", in an order that refuses a bad input
// before anything slow is done or anything written.
#include "pipeline/buildpipeline.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <system_error>

#include "controltext.h"
#include "sevenzip/archives.h"
#include "entryname.h"
#include "host/hostfiles.h"
#include "pe/iconfile.h"
#include "verify/packagecheck.h"
#include "texts/packagenames.h"
#include "verify/packagereader.h"
#include "packageformat.h"
#include "sevenzip/payloadscan.h"
#include "texts/runtimelanguages.h"
#include "pe/runtimelibrary.h"
#include "signing/signing.h"
#include "pe/stubresources.h"
#include "texts/textcodec.h"
#include "images/wizardimages.h"

namespace fs = std::filesystem;

// SOURCE_DATE_EPOCH: unset or empty means "the files' own times".
static int ReadSourceDateEpoch(bool *isSet, int64_t *seconds, std::string *message) {
  const char *value = getenv("SOURCE_DATE_EPOCH");
  *isSet = value != nullptr && *value != 0;
  *seconds = 0;
  if (!*isSet) return 0;
  // Up to the year 9999: later times do not fit a FAT or a 7z time that Windows shows.
  const int64_t limit = 253402300799;
  for (const char *p = value; *p; ++p) {
    if (*p < '0' || *p > '9' || *seconds > limit) {
      *message = std::string("SOURCE_DATE_EPOCH=") + value + ": not a number of seconds since 1970";
      return 1;
    }
    *seconds = *seconds * 10 + (*p - '0');
  }
  if (*seconds > limit) {
    *message = std::string("SOURCE_DATE_EPOCH=") + value + ": later than the year 9999";
    return 1;
  }
  return 0;
}

// The arguments, waiting and temporary mode go with a launch target, which may be the
// payload's only installer found by default.
static int PrepareLaunchSettings(const BuildOptions &options, StubIdentity *identity, std::string *message) {
  const std::pair<const std::string *, std::u16string *> arguments[] = {
      {&options.launchArguments, &identity->launchArguments},
      {&options.silentLaunchArguments, &identity->silentLaunchArguments}};
  const char *names[] = {"--launch-args", "--silent-launch-args"};
  for (size_t i = 0; i < 2; ++i)
    if (!arguments[i].first->empty() &&
        CheckResourceText(names[i], *arguments[i].first, kRunArgumentsUnits, arguments[i].second, message) != 0)
      return 1;
  const char *given = !options.launchArguments.empty()         ? names[0]
                      : !options.silentLaunchArguments.empty() ? names[1]
                      : options.wait                           ? "--wait"
                      : options.temporary                      ? "--temporary"
                                                               : nullptr;
  if (given && identity->launchTarget == u"|") {
    *message = std::string(given) + " needs a launch target, and the payload has no single .msi file to launch by "
                                    "default: name one with --launch PATH";
    return 1;
  }
  identity->temporary = options.temporary;
  identity->wait = options.wait || options.temporary; // the files are removed only once it has ended
  identity->executionLevel = options.elevation;
  return 0;
}

// Turns the package options into the stub's new resources; checks everything it is given.
static int PrepareIdentity(const BuildOptions &options, const PayloadListing &payload, StubIdentity *identity,
                           BuildReport *report, std::string *message) {
  *identity = StubIdentity();
  if (CheckResourceText("--title", options.title, kStubStringUnits, &identity->title, message) != 0) return 1;
  if (!options.maker.empty() &&
      CheckResourceText("--maker", options.maker, kStubStringUnits, &identity->maker, message) != 0)
    return 1;
  identity->versionText = options.version.empty() ? kDefaultPackageVersion : options.version;
  if (ParseVersion(identity->versionText, identity->version, message) != 0) return 1;

  // The title names one folder as it is; a slash in it is no folder separator. A
  // temporary package has no destination folder: it runs from its work folder.
  if (options.destinationFolder.empty() && !options.temporary) {
    bool separator = identity->title.find_first_of(u"/\\") != std::u16string::npos;
    int rule = separator ? kEntryNameOk : CheckEntryName(identity->title.c_str());
    if (separator || rule != kEntryNameOk) {
      *message = "the title \"" + options.title + "\" cannot name the destination folder (" +
                 (separator ? "it holds a slash or a backslash" : EntryNameResultText(rule)) +
                 "): give one with --dest-folder NAME";
      return 1;
    }
  }
  if (!options.temporary) {
    std::string folder = options.destinationFolder.empty() ? options.title : options.destinationFolder;
    if (CheckRelativePath("--dest-folder", folder, kStubStringUnits, &identity->destinationFolder, message) != 0)
      return 1;
  }

  if (options.noLaunch) {
    identity->launchTarget = std::u16string(u"|"); // not the bare literal: GCC 12 -Wrestrict misfires
    report->package.noLaunchReason = "--no-launch";
  } else if (!options.launchPath.empty()) {
    std::u16string path;
    if (CheckRelativePath("--launch", options.launchPath, kStubStringUnits, &path, message) != 0) return 1;
    const PayloadEntry *entry = FindPayloadFile(payload, path);
    if (!entry) {
      *message = "--launch " + options.launchPath + ": the payload has no such file (give its path inside " +
                 options.payloadFolder + ")";
      return 1;
    }
    identity->launchTarget = entry->windowsPath;
  } else {
    std::vector<const PayloadEntry *> installers;
    for (const PayloadEntry &entry : payload.entries) {
      std::u16string name = FoldAsciiCase(entry.windowsPath);
      if (!entry.isFolder && name.size() > 4 && name.compare(name.size() - 4, 4, u".MSI") == 0)
        installers.push_back(&entry);
    }
    identity->launchTarget = installers.size() == 1 ? installers[0]->windowsPath : u"|";
    if (installers.size() > 1)
      report->notes.push_back("the payload holds " + std::to_string(installers.size()) +
                              " .msi files; the package will open none (name one with --launch PATH)");
    if (installers.empty())
      report->package.noLaunchReason = "the payload has no .msi file (name the program to start with --launch PATH)";
    else if (installers.size() > 1)
      report->package.noLaunchReason = "the payload holds " + std::to_string(installers.size()) +
                                       " .msi files (name one with --launch PATH)";
    if (identity->launchTarget.size() > kStubStringUnits) {
      *message = "the payload's installer path is too long for the stub: give a shorter one with --launch";
      return 1;
    }
  }

  if (PrepareLaunchSettings(options, identity, message) != 0) return 1;

  std::string fileName = fs::path(options.outputPath).filename().string();
  if (!Utf8ToUtf16(fileName, &identity->fileName)) identity->fileName = u"setup.exe";
  identity->internalName = identity->fileName;
  std::u16string folded = FoldAsciiCase(identity->internalName);
  if (folded.size() > 4 && folded.compare(folded.size() - 4, 4, u".EXE") == 0)
    identity->internalName.resize(identity->internalName.size() - 4);

  if (!options.iconPath.empty()) {
    identity->replaceIcon = true;
    if (ReadIconFile(options.iconPath, &identity->icon, message) != 0) return 1;
  }

  PackageSummary *package = &report->package;
  package->title = options.title;
  package->version = identity->versionText;
  package->versionDefaulted = options.version.empty();
  package->maker = options.maker;
  package->destinationFolder = Utf16ToUtf8(identity->destinationFolder);
  package->temporary = identity->temporary;
  package->launchTarget = identity->launchTarget == u"|" ? "" : Utf16ToUtf8(identity->launchTarget);
  package->launchArguments = options.launchArguments;
  package->silentLaunchArguments = options.silentLaunchArguments;
  package->wait = identity->wait;
  return 0;
}

// The package must not land in the payload: the next build would pack it (and the
// temporary file beside it) into itself. Canonical paths see through ".." and through
// links on the way to the output folder. Once the payload is scanned (payload given), a
// link inside it that leads to the output folder, or to an earlier package at the output
// path, is found by comparing each entry with them (device and inode).
static int CheckOutputOutsidePayload(const BuildOptions &options, const fs::path &outputFolder,
                                     const PayloadListing *payload, std::string *message) {
  std::error_code error;
  fs::path output = fs::canonical(outputFolder, error);
  if (error) return 0; // the checks before name an output folder that is not there
  fs::path root = fs::canonical(options.payloadFolder, error);
  if (error) return 0; // the payload scan names a payload folder it cannot read
  if (!payload) {
    if (std::mismatch(root.begin(), root.end(), output.begin(), output.end()).first != root.end()) return 0;
    *message = options.outputPath + ": inside the payload folder " + options.payloadFolder +
               ", where the next build would pack it: write the package elsewhere";
    return 1;
  }
  bool earlierPackage = fs::exists(options.outputPath, error);
  for (const PayloadEntry &entry : payload->entries) {
    fs::path path = fs::path(options.payloadFolder) / entry.path;
    const fs::path &against = entry.isFolder ? output : fs::path(options.outputPath);
    if ((entry.isFolder || earlierPackage) && fs::equivalent(path, against, error)) {
      *message = options.outputPath + ": the payload reaches it through " + path.string() +
                 ", a link, and the next build would pack it: write the package elsewhere";
      return 1;
    }
  }
  return 0;
}

// The wizard's images the build makes, converted and checked before anything slow runs:
// each a BMP file for the runtime archive and the input whose time it takes.
struct WizardImages {
  ByteBuffer bitmaps[2];
  std::string sources[2];
  const char *dataFiles[2];
};

// --header-image and --side-image as the runtime library's bitmaps; without a header
// image, a package with an icon of its own shows that icon in the header (the stub's own
// icon, the default, goes with the data folder's header). Without any of them, nothing:
// the package keeps the data folder's files byte for byte.
static int PrepareWizardImages(const BuildOptions &options, const StubIdentity &identity, WizardImages *images,
                               std::string *message) {
  images->dataFiles[0] = kHeaderImageBox.dataFile;
  images->dataFiles[1] = kSideImageBox.dataFile;
  if (!options.headerImagePath.empty()) {
    if (ReadWizardImage(options.headerImagePath, kHeaderImageBox, &images->bitmaps[0], message) != 0) return 1;
    images->sources[0] = options.headerImagePath;
  } else if (identity.replaceIcon) {
    std::string why;
    if (DrawIconHeader(identity.icon, &images->bitmaps[0], &why) != 0) {
      *message = "--icon " + options.iconPath + ": cannot draw it into the header (" + why +
                 "); give a header image with --header-image";
      return 1;
    }
    images->sources[0] = options.iconPath;
  }
  if (!options.sideImagePath.empty()) {
    if (ReadWizardImage(options.sideImagePath, kSideImageBox, &images->bitmaps[1], message) != 0) return 1;
    images->sources[1] = options.sideImagePath;
  }
  return 0;
}

// Writes the prepared images into tempFolder/images, dated like their inputs (the same
// inputs give the same package), and names them in *replacements.
static int StageWizardImages(const WizardImages &images, const std::string &tempFolder,
                             RuntimeDataReplacements *replacements, std::string *message) {
  fs::path folder = fs::path(tempFolder) / "images";
  bool made = false;
  for (int i = 0; i < 2; ++i) {
    if (images.sources[i].empty()) continue;
    std::error_code error;
    if (!made && !fs::create_directory(folder, error)) {
      *message = folder.string() + ": cannot create the folder: " + (error ? error.message() : "it exists");
      return 1;
    }
    made = true;
    std::string path = (folder / images.dataFiles[i]).string();
    int writeError = WriteFileDatedLike(path, images.bitmaps[i], images.sources[i]);
    if (writeError) {
      *message = path + ": cannot write the converted image: " + strerror(writeError);
      return 1;
    }
    replacements->paths[RuntimeDataFileIndex(images.dataFiles[i])] = path;
  }
  return 0;
}

// The signed file must still be the package the stub reads, with the certificate table
// right behind the padding.
static int CheckSignedPackage(const std::string &path, uint64_t unsignedLength, std::string *message) {
  PackageVerdict verdict;
  if (VerifyPackage(path, false, &verdict) != 0) {
    *message = "osslsigncode's result is no sound package: " + verdict.faults.front();
    return 1;
  }
  PackageFacts facts;
  if (ReadPackageFacts(path, &facts, message) != 0) return 1;
  if (facts.certificateOffset != unsignedLength || facts.certificateSize == 0) {
    *message = "osslsigncode did not put the signature right behind the package";
    return 1;
  }
  if (facts.certificateOffset + facts.certificateSize > kMaxPackageFileBytes) {
    *message = "the signed package would be 4 GiB or more with its " + std::to_string(facts.certificateSize) +
               "-byte signature, and Windows runs no file that large: make the payload smaller";
    return 1;
  }
  return 0;
}

static int Fail(std::string *message, const std::string &text) {
  *message = text;
  return kExitFailure;
}

// What 7zz stored is what the stub will read: the archives must pass the stub's entry
// rules as they were made, before anything of the package is written.
static int CheckMadeArchive(const std::string &archivePath, bool runtime, std::string *message) {
  ArchiveInfo archive;
  std::string fault;
  if (ReadPackageArchive(archivePath, 0, &archive, &fault) != 0 || CheckArchiveEntries(archive, runtime, &fault) != 0) {
    *message = std::string("the ") + (runtime ? "runtime" : "payload") + " archive 7zz made: " + fault;
    return 1;
  }
  return 0;
}

int BuildPackage(const BuildOptions &options, BuildReport *report, std::string *message, ProgressLine *progress) {
  *report = BuildReport();
  // Everything is checked before the archives are made: they take a while.
  bool fixedTime = false;
  int64_t epoch = 0;
  if (ReadSourceDateEpoch(&fixedTime, &epoch, message) != 0) return kExitFailure;
  std::error_code error;
  if (fs::is_directory(options.outputPath, error))
    return Fail(message, options.outputPath + ": is a folder; give the package's file name");
  fs::path outputFolder = fs::path(options.outputPath).parent_path();
  if (outputFolder.empty()) outputFolder = ".";
  if (!fs::is_directory(outputFolder, error))
    return Fail(message, outputFolder.string() + ": the folder for the package does not exist");
  if (CheckOutputOutsidePayload(options, outputFolder, nullptr, message) != 0) return kExitFailure;
  bool signing = !options.signPkcs12.empty() || !options.signCertificate.empty();
  SigningRequest signingRequest{options.signPkcs12, options.signCertificate, options.signKey, options.title,
                                fixedTime, epoch, options.signTimestamp, 0};
  if (signing && CheckSigningRequest(signingRequest, message) != 0) return kExitFailure;

  ByteBuffer stubImage;
  uint32_t overlayStart = 0;
  if (!fs::is_regular_file(options.stubPath, error))
    return Fail(message, options.stubPath + ": the stub is missing or not a file");
  if (ReadStubFile(options.stubPath, &stubImage, &overlayStart, message) != 0) return kExitFailure;
  int level = kLevelDefault;
  if (!options.level.empty() && ParseCompressionLevel(options.level, &level) != 0)
    return Fail(message, "--level " + options.level + ": give fast, normal or best");
  PayloadListing payload;
  if (ScanPayload(options.payloadFolder, &payload, message) != 0) return kExitFailure;
  for (const PayloadEntry &entry : payload.entries)
    if (HoldsLineOrDirectionControl(entry.windowsPath.data(), entry.windowsPath.size()))
      report->notes.push_back("payload entry " + QuoteEntryName(entry.windowsPath) +
                              ": the name holds a line or direction control, which the package's log and "
                              "messages show as its <U+XXXX> escape; the file is extracted under the name as it is");
  if (CheckOutputOutsidePayload(options, outputFolder, &payload, message) != 0) return kExitFailure;
  if (CheckRuntimeInputs(options.libraryPath, options.dataFolder, message) != 0) return kExitFailure;
  if (CheckRuntimeLibraryFile(options.libraryPath, message) != 0) return kExitFailure;
  // Without --languages and --texts the data's qvlng.dat goes in untouched, byte for byte.
  RuntimeLanguages languages;
  bool ownLanguages = !options.languages.empty() || !options.texts.empty();
  if (ownLanguages &&
      PrepareRuntimeLanguages(options.dataFolder, options.languages, options.texts, &languages, message) != 0)
    return kExitFailure;

  StubIdentity identity = StubIdentity();
  if (PrepareIdentity(options, payload, &identity, report, message) != 0) return kExitFailure;
  if (RewriteStubResources(&stubImage, identity, message) != 0)
    return Fail(message, options.stubPath + ": cannot take the package's resources: " + *message);

  WizardImages images = WizardImages();
  if (PrepareWizardImages(options, identity, &images, message) != 0) return kExitFailure;

  std::string tempFolder;
  int tempError = MakeTempFolder(&tempFolder);
  if (tempError) return Fail(message, std::string("cannot create a temporary folder: ") + strerror(tempError));
  std::string payloadArchive = (fs::path(tempFolder) / "payload.7z").string();
  std::string runtimeArchive = (fs::path(tempFolder) / "runtime.7z").string();
  std::string unsignedPackage = signing ? (fs::path(tempFolder) / "unsigned.exe").string() : options.outputPath;
  PackageLayout layout;
  RuntimeDataReplacements replacements;
  int failed = StageWizardImages(images, tempFolder, &replacements, message);
  if (!failed) failed = MakePayloadArchive(options.payloadFolder, payload, level, payloadArchive, message, progress);
  if (!failed) failed = CheckMadeArchive(payloadArchive, false, message);
  if (!failed) {
    ShowProgress(progress, "packing the runtime (7zz)", -1, kProgressNoBytes);
    failed = MakeRuntimeArchive(options.libraryPath, options.dataFolder, tempFolder, runtimeArchive,
                                fixedTime ? &epoch : nullptr, message, ownLanguages ? &languages : nullptr,
                                &replacements);
  }
  if (!failed) failed = CheckMadeArchive(runtimeArchive, true, message);
  if (!failed) {
    ShowProgress(progress, "writing the package", -1, kProgressNoBytes);
    failed = WritePackage(stubImage, options.stubPath, payloadArchive, runtimeArchive, unsignedPackage, &layout,
                          message);
  }
  if (!failed && signing) {
    std::string signedTemporary = options.outputPath + ".tmp";
    failed = SignPackage(unsignedPackage, signedTemporary, signingRequest, message, progress);
    if (!failed) {
      ShowProgress(progress, "checking the signed package", -1, kProgressNoBytes);
      failed = CheckSignedPackage(signedTemporary, layout.fileLength, message);
    }
    if (!failed) {
      fs::rename(signedTemporary, options.outputPath, error);
      if (error) {
        *message = options.outputPath + ": cannot rename " + signedTemporary + " to it: " + error.message();
        failed = 1;
      }
    }
    if (failed) fs::remove(signedTemporary, error);
  }
  fs::remove_all(tempFolder, error);
  if (failed) return kExitFailure;
  report->layout = layout;
  report->fileLength = fs::file_size(options.outputPath, error);
  if (error) report->fileLength = layout.fileLength;
  report->isSigned = signing;
  report->isTimestamped = signing && !options.signTimestamp.empty();
  return kExitOk;
}


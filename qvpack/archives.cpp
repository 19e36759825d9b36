// archives.cpp: drives 7zz to make both archives of a package and fixes their attributes.
#include "archives.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "childprocess.h"
#include "hostfiles.h"
#include "archiveattributes.h"

// Runs the 7zz program to build two archives, one from a payload folder and one from the runtime
// library with its data files. Both makers take the same path: check the inputs, add entries with
// "a", let FixArchiveAttributes edit the finished file in place, then have 7zz test it. The test
// comes last so that it reads the edited headers. The first failing step ends the work with 1 and
// a text in *message, and whatever was already written stays on disk.
const char *const kRuntimeDataFiles[kRuntimeDataFileCount] = {
    "qvdlg.dat", "qvlng.dat", "qvfprop.dat", "qvfinEnglish.rtf", "qvheader.bmp", "qvwaterm.bmp"};
// Serves as the entry name inside the runtime archive and, in FillDefaults, as the file name
// looked for beside the executable.
const char kRuntimeLibraryName[] = "QVCore.dll";

namespace fs = std::filesystem;

// A bare name, so it is found through PATH.
static const char kSevenZipProgram[] = "7zz";

// The caller's *output is cleared first, so a run that fails early leaves no text from a previous
// call in it.
int RunSevenZip(const std::vector<std::string> &arguments, const std::string &workFolder,
                std::string *output, std::string *message) {
  output->clear();
  ChildResult result;
  if (RunChildProcess(kSevenZipProgram, arguments, workFolder, -1, &result, message) != 0) return 1;
  *output = result.output;
  // Only exit code 0 counts as success. 7-Zip also exits with 1 for mere warnings, such as a file
  // it could not read, and that is refused here too, so an archive lacking entries does not pass.
  if (result.exited && result.exitCode == 0) return 0;
  // Whether the program started is asked first, because neither an exit code nor a signal means
  // anything for one that never ran.
  if (!result.started)
    *message = "qvpack: cannot run 7zz (is it installed and on PATH?)\n";
  else if (result.exited)
    *message = "7zz failed with exit code " + std::to_string(result.exitCode) + "; its output:\n" + *output;
  else
    *message = "7zz was killed by signal " + std::to_string(result.signal) + "; its output:\n" + *output;
  return 1;
}

// Must run on a complete archive made with -mhc=off, since the rewrite refuses a compressed
// header.
int FixArchiveAttributes(const std::string &archivePath, std::string *message) {
  AttributeRewrite rewrite;
  int systemError = 0;
  int result = RewriteArchiveFileAttributes(archivePath.c_str(), &rewrite, &systemError);
  if (result != kSevenZipOk) {
    *message = archivePath + ": " + SevenZipHeaderResultText(result);
    // systemError stays 0 for format failures, so errno text is added only after a failed open,
    // read or write.
    if (systemError) *message += std::string(": ") + strerror(systemError);
    return 1;
  }
  // An entry without a value would leave the stub nothing to apply: 6 values for 7 entries is
  // refused. The file has already been rewritten by then.
  if (rewrite.attributeCount != rewrite.fileCount) {
    *message = archivePath + ": 7zz stored attributes for " + std::to_string(rewrite.attributeCount) +
               " of " + std::to_string(rewrite.fileCount) + " entries";
    return 1;
  }
  return 0;
}

// Runs one 7zz command; on failure *message says what was being made.
static int RunArchiveStep(const std::vector<std::string> &arguments, const std::string &workFolder,
                          const std::string &what, std::string *message) {
  // The failure text gets a string of its own so that what was being made can be put in front of
  // it. Output of a successful run is dropped.
  std::string output, failure;
  if (RunSevenZip(arguments, workFolder, &output, &failure) == 0) return 0;
  *message = what + ": " + failure;
  return 1;
}

// 7zz runs in "/", so archivePath has to be absolute; a relative one would be looked up from the
// root.
static int TestArchive(const std::string &archivePath, std::string *message) {
  return RunArchiveStep({"t", "-bd", archivePath}, "/", "testing " + archivePath, message);
}

static int ListFolder(const std::string &folder, std::vector<std::string> *names, std::string *message) {
  std::error_code error;
  // With an error_code the iterator does not throw: a failed open or step sets error and ends the
  // loop, and the check below tells that apart from a normal end.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    names->push_back(entry->path().filename().string());
  if (error) {
    *message = folder + ": cannot read the folder: " + error.message();
    return 1;
  }
  // Directory order depends on the file system; sorting gives 7zz the same argument order for the
  // same content.
  std::sort(names->begin(), names->end());
  return 0;
}

// archivePath must be absolute, as 7zz resolves it from payloadFolder but the attribute rewrite
// from the current folder. It should also name a new file: "a" adds to an existing archive, whose
// old entries would remain.
int MakePayloadArchive(const std::string &payloadFolder, const std::string &archivePath,
                       std::string *message) {
  std::error_code error;
  if (!fs::is_directory(payloadFolder, error)) {
    *message = payloadFolder + ": the payload is not a folder";
    return 1;
  }
  std::vector<std::string> names;
  if (ListFolder(payloadFolder, &names, message) != 0) return 1;
  if (names.empty()) {
    *message = payloadFolder + ": the payload folder is empty";
    return 1;
  }
  // Naming the top-level entries (after "--", so a name may start with a dash) rather
  // than a wildcard keeps 7zz's own wildcard rules out of what is packed.
  std::vector<std::string> arguments = {"a", "-t7z", "-m0=LZMA2", "-mf=off", "-ms=on", "-mhc=off",
                                        "-mtm=on", "-mtc=off", "-mta=off", "-bd", "-y", archivePath, "--"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  if (RunArchiveStep(arguments, payloadFolder, "making the payload archive from " + payloadFolder, message))
    return 1;
  if (FixArchiveAttributes(archivePath, message) != 0) return 1;
  return TestArchive(archivePath, message);
}

int CheckRuntimeInputs(const std::string &libraryPath, const std::string &dataFolder, std::string *message) {
  std::error_code error;
  if (!fs::is_regular_file(libraryPath, error)) {
    *message = libraryPath + ": the runtime library is missing or not a file";
    return 1;
  }
  if (!fs::is_directory(dataFolder, error)) {
    *message = dataFolder + ": the runtime data folder is missing";
    return 1;
  }
  for (const char *name : kRuntimeDataFiles) {
    std::string path = (fs::path(dataFolder) / name).string();
    // A failed lookup also yields false, so a missing file, a folder and an unreadable path share
    // one message.
    if (!fs::is_regular_file(path, error)) {
      *message = path + ": runtime data file missing or not a file";
      return 1;
    }
  }
  return 0;
}

int MakeRuntimeArchive(const std::string &libraryPath, const std::string &dataFolder,
                       const std::string &tempFolder, const std::string &archivePath,
                       const int64_t *fixedTime, std::string *message) {
  if (CheckRuntimeInputs(libraryPath, dataFolder, message) != 0) return 1;

  // Inside the caller's private temporary folder, so its mode does not matter; one that is
  // already there is refused (create_directory would take it as made).
  fs::path inputs = fs::path(tempFolder) / "runtime";
  std::error_code error;
  if (!fs::create_directory(inputs, error) && !error) error = std::make_error_code(std::errc::file_exists);
  if (error) {
    *message = inputs.string() + ": cannot create the folder: " + error.message();
    return 1;
  }
  // The copy takes the fixed name whatever the source is called: a library given as build/test.dll
  // still becomes the entry QVCore.dll.
  int copyError = CopyFileKeepingTime(libraryPath, (inputs / kRuntimeLibraryName).string());
  if (copyError) {
    *message = libraryPath + ": cannot copy: " + strerror(copyError);
    return 1;
  }
  for (const char *name : kRuntimeDataFiles) {
    std::string source = (fs::path(dataFolder) / name).string();
    copyError = CopyFileKeepingTime(source, (inputs / name).string());
    if (copyError) {
      *message = source + ": cannot copy: " + strerror(copyError);
      return 1;
    }
  }

  // A reproducible build gives the runtime files one stated time (SOURCE_DATE_EPOCH)
  // instead of the build's own. Through utimensat: C++17 has no exact conversion from a
  // time since 1970 to std::filesystem's file clock.
  if (fixedTime) {
    // The first element is the access time, the second the modification time, both in whole
    // seconds. This has to follow the copying, which carries over the sources' own times.
    struct timespec times[2] = {{(time_t)*fixedTime, 0}, {(time_t)*fixedTime, 0}};
    std::vector<std::string> copies = {kRuntimeLibraryName};
    copies.insert(copies.end(), kRuntimeDataFiles, kRuntimeDataFiles + kRuntimeDataFileCount);
    for (const std::string &name : copies) {
      std::string copy = (inputs / name).string();
      if (utimensat(AT_FDCWD, copy.c_str(), times, 0) != 0) {
        *message = copy + ": cannot set its time: " + strerror(errno);
        return 1;
      }
    }
  }

  // Two runs: the library alone with the x86 branch filter in its own block, then the
  // data files added in a second block (the empty one gets none).
  std::vector<std::string> libraryStep = {"a", "-t7z", "-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA",
                                          "-mb0s0:1", "-mb0s1:2", "-mb0s2:3", "-mhc=off", "-mtm=on",
                                          "-mtc=off", "-mta=off", "-bd", "-y", archivePath, "--",
                                          kRuntimeLibraryName};
  // The -mb options connect the filter's outputs 0, 1 and 2 to the LZMA coders 1, 2 and 3.
  if (RunArchiveStep(libraryStep, inputs.string(), "adding " + libraryPath + " to the runtime archive", message))
    return 1;
  // The same archivePath makes this run extend the archive of the first one. -mf=off keeps 7zz
  // from choosing a filter by itself.
  std::vector<std::string> dataStep = {"a", "-t7z", "-m0=LZMA", "-mf=off", "-mhc=off", "-mtm=on",
                                       "-mtc=off", "-mta=off", "-bd", "-y", archivePath, "--"};
  dataStep.insert(dataStep.end(), kRuntimeDataFiles, kRuntimeDataFiles + kRuntimeDataFileCount);
  if (RunArchiveStep(dataStep, inputs.string(), "adding the data files of " + dataFolder + " to the runtime archive",
                     message))
    return 1;
  // Done once, after both runs: the second run writes a new header, and its six entries need the
  // rewrite as well.
  if (FixArchiveAttributes(archivePath, message) != 0) return 1;
  return TestArchive(archivePath, message);
}

// archives.cpp: drives 7zz to make both archives of a package and fixes their attributes.
#include "sevenzip/archives.h"

#include <errno.h>
#include <sched.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "sevenzip/archiveattributes.h"
#include "host/childprocess.h"
#include "sevenzip/executabletype.h"
#include "sevenzip/headerpacking.h"
#include "host/hostfiles.h"
#include "texts/languagedata.h"
#include "texts/runtimelanguages.h"

const char *const kRuntimeDataFiles[kRuntimeDataFileCount] = {
    "qvdlg.dat", "qvlng.dat", "qvfprop.dat", "qvfinEnglish.rtf", "qvheader.bmp", "qvwaterm.bmp"};
const char kRuntimeLibraryName[] = "QVCore.dll";

namespace fs = std::filesystem;

std::vector<std::string> RuntimeDataFileNames(const std::string &dataFolder) {
  std::vector<std::string> names(kRuntimeDataFiles, kRuntimeDataFiles + kRuntimeDataFileCount);
  // The final pages of the languages qvlng.dat carries besides English (one of the six):
  // the stub shows qvfin%SELLANG%.rtf. A language without its document gets the English
  // one on its page; a document of a language the file does not carry is not taken.
  std::string bytes, problem;
  struct timespec modified;
  LanguageFile file;
  if (ReadWholeFile((fs::path(dataFolder) / "qvlng.dat").string(), kCoreDataFileBytes, &bytes, &modified) != 0 ||
      ParseLanguageFile(bytes, &file, &problem) != 0)
    return names;
  std::vector<std::string> documents;
  for (const LanguageSection &section : file.sections) {
    std::string name = "qvfin" + section.name + ".rtf";
    std::error_code error;
    if (!IsFinalPageDocument(name) || name.find_first_of("/\\") != std::string::npos ||
        !fs::is_regular_file(fs::path(dataFolder) / name, error))
      continue;
    if (std::find(names.begin(), names.end(), name) == names.end() &&
        std::find(documents.begin(), documents.end(), name) == documents.end())
      documents.push_back(name);
  }
  std::sort(documents.begin(), documents.end());
  names.insert(names.end(), documents.begin(), documents.end());
  return names;
}

static const char kSevenZipProgram[] = "7zz";

int RunSevenZip(const std::vector<std::string> &arguments, const std::string &workFolder,
                std::string *output, std::string *message, const ChildWatch *watch) {
  output->clear();
  ChildResult result;
  if (RunChildProcess(kSevenZipProgram, arguments, workFolder, -1, watch, &result, message) != 0) return 1;
  *output = result.output;
  if (result.exited && result.exitCode == 0) return 0;
  if (!result.started)
    *message = "cannot run 7zz (is it installed and on PATH?)";
  else if (result.exited)
    *message = "7zz failed with exit code " + std::to_string(result.exitCode) + "; its output:\n" +
               PlainSevenZipOutput(*output);
  else
    *message = "7zz was killed by signal " + std::to_string(result.signal) + "; its output:\n" +
               PlainSevenZipOutput(*output);
  return 1;
}

int FixArchiveAttributes(const std::string &archivePath, std::string *message, uint64_t *entryCount) {
  AttributeRewrite rewrite;
  int systemError = 0;
  int result = RewriteArchiveFileAttributes(archivePath.c_str(), &rewrite, &systemError);
  if (result != kSevenZipOk) {
    *message = archivePath + ": " + SevenZipHeaderResultText(result);
    if (systemError) *message += std::string(": ") + strerror(systemError);
    return 1;
  }
  if (rewrite.attributeCount != rewrite.fileCount) {
    *message = archivePath + ": 7zz stored attributes for " + std::to_string(rewrite.attributeCount) +
               " of " + std::to_string(rewrite.fileCount) + " entries";
    return 1;
  }
  if (entryCount) *entryCount = rewrite.fileCount;
  return 0;
}

int PackArchiveHeader(const std::string &archivePath, std::string *message) {
  HeaderPacking packing;
  int systemError = 0;
  int result = PackArchiveFileHeader(archivePath.c_str(), &packing, &systemError);
  if (result == kSevenZipOk) return 0;
  *message = archivePath + ": cannot compress the header: " + SevenZipHeaderResultText(result);
  if (systemError) *message += std::string(": ") + strerror(systemError);
  return 1;
}

// What decides an archive's bytes, given to 7zz for every level rather than left to what
// it finds on the machine. The LZMA2 stream is cut into parts of kLzma2PartSize, each
// starting with a fresh dictionary: the stub decodes such parts side by side, and with
// the part size fixed the stream is the same whether 7zz encodes the parts on one thread
// or on many (left to itself it makes one part below 4 threads, 4 dictionaries' worth
// above). 128 MiB, two of best's dictionaries: on 223 MB of text 1.1 % smaller than
// 64 MiB parts, and a payload of a few hundred MiB still decodes on several threads.
static const char kLzma2PartSize[] = "128m";
// The encoder threads: at least 8, and one for each processor qvpack may run on (its
// affinity, so that taskset and a container's CPU set count) where there are more. The
// parts make the bytes, so the threads change only the speed: each part is one encoder
// (two threads with best's match finder, the second not always busy), and a block takes
// as long as its parts need in rounds of encoders side by side. On 548 MiB of Wine's PE
// files (five parts) held to 6 processors, 8 threads took 38 s and 6 took 54 s: four
// encoders leave the fifth part alone in a second round, three leave two; with 10 threads
// or more all five run in one. 7zz itself takes fewer when the memory is short.
int g_encoderThreads = 0;

static std::string EncoderThreadsSwitch() {
  long threads = g_encoderThreads;
  if (threads < 1) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) threads = CPU_COUNT(&set);
    if (threads < 1) threads = sysconf(_SC_NPROCESSORS_ONLN);
    if (threads < 8) threads = 8;
  }
  return "-mmt=" + std::to_string(threads);
}
// Executables take BCJ2, its main stream LZMA2 in parts like the rest, at every size: the
// stub decodes the parts side by side and runs BCJ2's pass over them in order as they
// come, with the call and jump streams (LZMA, as 7zz sets them up) and the range coder's
// stream decoded first. Measured on 300 MiB of Wine's PE files: 0.9 % smaller than the
// x86 filter (BCJ) over the same parts, and as fast to extract. A level that packs
// everything in small parts for the encoder's threads takes BCJ instead: 7zz encodes a
// BCJ2 main stream on fewer threads (on those 300 MiB 69 s against 29 s with BCJ).
// The rest is one solid block up to 4 GiB, held or streamed by the stub; a larger payload
// takes more blocks (and a file of 4 GiB or more one of its own), each streamed.
static const char kDataBlockLimit[] = "-ms=4g";

struct LevelSettings {
  const char *name;
  const char *sevenZipLevel; // match finder, fast bytes and the rest of 7zz's preset
  const char *dictionary;    // the streamed window the stub needs for a large block
  const char *partSize;      // LZMA2 parts: the encoder's and the stub's decoders' threads
  bool executablesInParts;   // executables of any size take BCJ over LZMA2 in parts
  const char *mainStreamMore; // more LZMA2 settings for BCJ2's main stream
};

// best: 64 MiB, 7zz's own -mx9 dictionary and the largest the stub is built to stream
// through in a 32-bit process (a window of the dictionary's size besides the decoder);
// more would gain little on installer payloads and cost the stub address space.
// fast: 7zz's fastest preset in parts of 16 MiB (four of its dictionaries) and no BCJ2,
// so that every kind of data is packed on all the encoder threads: its preset alone packs
// incompressible data slower than best's does (60 MiB of random bytes, one part: 19.6 s
// against 6.0 s), and one part is one thread. On the benchmark's 300 MiB of text 15 times
// faster to build than best (6.7 s against 99 s), and 22 % larger.
// best's executables: 128 fast bytes (7zz's -mx9 takes 64) make the main stream of 211 MiB
// of stripped Wine PE files 0.9 % smaller and of the 548 MiB unstripped 0.3 %, for 4 to 7 %
// more build time and nothing in the stub (273 gains 0.2 % more on the stripped files, for
// as much time again). The rest of the gap to 7zz -mx9 is its dictionary and part, one of
// 256 MiB, which the stub could decode only on one thread and with a quarter of the free
// memory as large (docs/performance.md).
static const LevelSettings kLevels[kLevelCount] = {{"fast", "-mx=1", "4m", "16m", true, ""},
                                                   {"normal", "-mx=5", "16m", kLzma2PartSize, false, ""},
                                                   {"best", "-mx=9", "64m", kLzma2PartSize, false, ":fb=128"}};

int ParseCompressionLevel(const std::string &text, int *level) {
  for (int i = 0; i < kLevelCount; ++i)
    if (text == kLevels[i].name) {
      *level = i;
      return 0;
    }
  return 1;
}

const char *CompressionLevelName(int level) {
  return level >= 0 && level < kLevelCount ? kLevels[level].name : "?";
}

// What a 7zz step shows on the progress line: its phase, 7zz's percentage and, when it
// writes an archive, that archive's size so far.
struct ArchiveStepProgress {
  ProgressLine *line;
  const char *phase;
  const std::string *archivePath; // null: the step writes nothing to measure
};

// An update goes into "<archive>.tmp" beside the archive, which 7zz then renames over it.
static uint64_t ArchiveBytesSoFar(const std::string &archivePath) {
  std::error_code error;
  uint64_t bytes = fs::file_size(archivePath + ".tmp", error);
  if (error) bytes = fs::file_size(archivePath, error);
  return error ? 0 : bytes;
}

static int TickArchiveStep(void *context, const std::string &output, int64_t) {
  const ArchiveStepProgress *step = (const ArchiveStepProgress *)context;
  ShowProgress(step->line, step->phase, LastSevenZipPercent(output),
               step->archivePath ? ArchiveBytesSoFar(*step->archivePath) : kProgressNoBytes);
  return 0;
}

// 7zz's own progress (-bsp1) goes into its output only when a progress line reads it.
static const char *SevenZipProgressSwitch(const ProgressLine *progress) {
  return progress && progress->enabled ? "-bsp1" : "-bd";
}

// Runs one 7zz command, shown on progress (may be null) as phase; on failure *message
// says what was being made.
static int RunArchiveStep(const std::vector<std::string> &arguments, const std::string &workFolder,
                          const std::string &what, std::string *message, ProgressLine *progress = nullptr,
                          const char *phase = nullptr, const std::string *archivePath = nullptr) {
  std::string output, failure;
  ArchiveStepProgress step = {progress, phase, archivePath};
  ChildWatch watch = {TickArchiveStep, &step, kProgressIntervalMs};
  bool watched = progress && progress->enabled && phase;
  if (RunSevenZip(arguments, workFolder, &output, &failure, watched ? &watch : nullptr) == 0) return 0;
  *message = what + ": " + failure;
  return 1;
}

static int TestArchive(const std::string &archivePath, std::string *message, ProgressLine *progress = nullptr) {
  return RunArchiveStep({"t", SevenZipProgressSwitch(progress), archivePath}, "/", "testing " + archivePath, message,
                        progress, "testing the payload archive (7zz)");
}

static int ListFolder(const std::string &folder, std::vector<std::string> *names, std::string *message) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    names->push_back(entry->path().filename().string());
  if (error) {
    *message = folder + ": cannot read the folder: " + error.message();
    return 1;
  }
  std::sort(names->begin(), names->end());
  return 0;
}

// Writes names, one a line, for 7zz's list file syntax (@file) with -scsUTF-8.
static int WriteNameList(const std::string &path, const std::vector<std::string> &names, std::string *message) {
  std::string text;
  for (const std::string &name : names) text += name + "\n";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : WriteFileAt(fd, (const uint8_t *)text.data(), text.size(), 0);
  if (fd >= 0 && close(fd) != 0 && !error) error = errno;
  if (!error) return 0;
  *message = path + ": cannot write the list of executables: " + strerror(error);
  return 1;
}

// The payload files that get the x86 filter, by their first bytes or their name.
static int FindExecutables(const std::string &payloadFolder, const PayloadListing &listing,
                           std::vector<std::string> *executables, uint64_t *executableBytes,
                           std::string *message) {
  *executableBytes = 0;
  uint8_t head[kExecutableHeadBytes];
  for (const PayloadEntry &entry : listing.entries) {
    if (entry.isFolder || entry.size == 0) continue;
    std::string path = (fs::path(payloadFolder) / entry.path).string();
    size_t got = 0;
    int error = ReadFileHead(path, head, sizeof head, &got);
    if (error) {
      *message = path + ": cannot read: " + strerror(error);
      return 1;
    }
    if (IsX86Executable(entry.path, head, got)) {
      executables->push_back(entry.path);
      *executableBytes += entry.size;
    }
  }
  return 0;
}

int MakePayloadArchive(const std::string &payloadFolder, const PayloadListing &listing, int level,
                       const std::string &archivePath, std::string *message, ProgressLine *progress) {
  std::error_code error;
  if (!fs::is_directory(payloadFolder, error)) {
    *message = payloadFolder + ": the payload is not a folder";
    return 1;
  }
  if (level < 0 || level >= kLevelCount) {
    *message = "unknown compression level " + std::to_string(level);
    return 1;
  }
  std::vector<std::string> names;
  if (ListFolder(payloadFolder, &names, message) != 0) return 1;
  if (names.empty() || listing.entries.empty()) {
    *message = payloadFolder + ": the payload folder is empty";
    return 1;
  }
  std::vector<std::string> executables;
  uint64_t executableBytes = 0;
  if (FindExecutables(payloadFolder, listing, &executables, &executableBytes, message) != 0) return 1;
  const LevelSettings &settings = kLevels[level];
  std::string dictionary = std::string("d=") + settings.dictionary;
  std::vector<std::string> common = {"-t7z",     settings.sevenZipLevel, "-mhc=off",
                                     "-mtm=on",  "-mtc=off",             "-mta=off",
                                     EncoderThreadsSwitch(), "-scsUTF-8", SevenZipProgressSwitch(progress),
                                     "-y"};

  // First the executables, named one by one in a list file (exact paths, no wildcards),
  // in a block of their own: BCJ2 over LZMA2 in parts (above), or at a level that packs
  // everything in small parts, BCJ over LZMA2 in parts.
  std::string listPath = archivePath + ".executables";
  if (!executables.empty()) {
    if (WriteNameList(listPath, executables, message) != 0) return 1;
    std::vector<std::string> arguments = {"a"};
    arguments.insert(arguments.end(), common.begin(), common.end());
    bool bcj2 = !settings.executablesInParts;
    if (bcj2)
      arguments.insert(arguments.end(), {"-m0=BCJ2", "-m1=LZMA2:" + dictionary + ":c=" + settings.partSize + settings.mainStreamMore,
                                         "-m2=LZMA:d=1m:lc0:lp2", "-m3=LZMA:d=1m:lc0:lp2", "-mb0s0:1",
                                         "-mb0s1:2", "-mb0s2:3", kDataBlockLimit});
    else
      arguments.insert(arguments.end(), {"-m0=BCJ", "-m1=LZMA2:" + dictionary + ":c=" + settings.partSize,
                                         kDataBlockLimit});
    arguments.insert(arguments.end(), {archivePath, "@" + listPath});
    if (RunArchiveStep(arguments, payloadFolder, "packing the executables of " + payloadFolder, message, progress,
                       bcj2 ? "packing the payload's executables (7zz, BCJ2)"
                            : "packing the payload's executables (7zz, BCJ)",
                       &archivePath))
      return 1;
  }
  // Then everything else: the top-level entries (after "--", so a name may start with a
  // dash; naming them rather than a wildcard keeps 7zz's own wildcard rules out of what is
  // packed), less the executables, each excluded at its own path only (-xr-).
  std::vector<std::string> arguments = {"a"};
  arguments.insert(arguments.end(), common.begin(), common.end());
  arguments.insert(arguments.end(), {"-m0=LZMA2:" + dictionary + ":c=" + settings.partSize, "-mf=off",
                                     kDataBlockLimit, archivePath});
  if (!executables.empty()) arguments.push_back("-xr-@" + listPath);
  arguments.push_back("--");
  arguments.insert(arguments.end(), names.begin(), names.end());
  int failed = RunArchiveStep(arguments, payloadFolder, "making the payload archive from " + payloadFolder, message,
                              progress, "packing the payload (7zz)", &archivePath);
  if (!executables.empty()) fs::remove(listPath, error);
  if (failed) return 1;

  uint64_t entryCount = 0;
  if (FixArchiveAttributes(archivePath, message, &entryCount) != 0) return 1;
  // Two runs of 7zz's name matching must together take every entry exactly once.
  if (entryCount != listing.entries.size()) {
    *message = archivePath + ": 7zz packed " + std::to_string(entryCount) + " entries of the payload's " +
               std::to_string(listing.entries.size());
    return 1;
  }
  if (PackArchiveHeader(archivePath, message) != 0) return 1;
  return TestArchive(archivePath, message, progress);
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
    if (!fs::is_regular_file(path, error)) {
      *message = path + ": runtime data file missing or not a file";
      return 1;
    }
  }
  return 0;
}

// The data files the runtime archive takes: the data folder's (RuntimeDataFileNames: the
// list and every language's final page), or with chosen documents the list's other files
// and those documents in the place of the list's first one (at the end when it names none).
static std::vector<std::string> RuntimeDataNames(const std::string &dataFolder, const RuntimeLanguages *languages) {
  if (!languages || !languages->documentsChosen) return RuntimeDataFileNames(dataFolder);
  std::vector<std::string> names;
  bool placed = false;
  for (const char *name : kRuntimeDataFiles) {
    if (!IsFinalPageDocument(name)) {
      names.push_back(name);
    } else if (!placed) {
      names.insert(names.end(), languages->documents.begin(), languages->documents.end());
      placed = true;
    }
  }
  if (!placed) names.insert(names.end(), languages->documents.begin(), languages->documents.end());
  return names;
}

// The package's own qvlng.dat, with its time.
static int StageLanguageFile(const RuntimeLanguages &languages, const std::string &path, std::string *message) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  int error = fd < 0 ? errno
                     : WriteFileAt(fd, (const uint8_t *)languages.languageFile.data(), languages.languageFile.size(), 0);
  if (fd >= 0 && close(fd) != 0 && !error) error = errno;
  struct timespec times[2] = {languages.languageFileTime, languages.languageFileTime};
  if (!error && utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) error = errno;
  if (!error) return 0;
  *message = path + ": cannot write the package's language data: " + strerror(error);
  return 1;
}

int RuntimeDataFileIndex(const std::string &name) {
  for (int i = 0; i < kRuntimeDataFileCount; ++i)
    if (name == kRuntimeDataFiles[i]) return i;
  return -1;
}

int MakeRuntimeArchive(const std::string &libraryPath, const std::string &dataFolder,
                       const std::string &tempFolder, const std::string &archivePath,
                       const int64_t *fixedTime, std::string *message, const RuntimeLanguages *languages,
                       const RuntimeDataReplacements *replacements) {
  if (CheckRuntimeInputs(libraryPath, dataFolder, message) != 0) return 1;
  std::vector<std::string> dataNames = RuntimeDataNames(dataFolder, languages);

  // Inside the caller's private temporary folder, so its mode does not matter; one that is
  // already there is refused (create_directory would take it as made).
  fs::path inputs = fs::path(tempFolder) / "runtime";
  std::error_code error;
  if (!fs::create_directory(inputs, error) && !error) error = std::make_error_code(std::errc::file_exists);
  if (error) {
    *message = inputs.string() + ": cannot create the folder: " + error.message();
    return 1;
  }
  int copyError = CopyFileKeepingTime(libraryPath, (inputs / kRuntimeLibraryName).string());
  if (copyError) {
    *message = libraryPath + ": cannot copy: " + strerror(copyError);
    return 1;
  }
  for (const std::string &name : dataNames) {
    if (languages && name == "qvlng.dat") {
      if (StageLanguageFile(*languages, (inputs / name).string(), message) != 0) return 1;
      continue;
    }
    int index = RuntimeDataFileIndex(name);
    bool replaced = replacements != nullptr && index >= 0 && !replacements->paths[index].empty();
    std::string source = replaced ? replacements->paths[index] : (fs::path(dataFolder) / name).string();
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
    struct timespec times[2] = {{(time_t)*fixedTime, 0}, {(time_t)*fixedTime, 0}};
    std::vector<std::string> copies = {kRuntimeLibraryName};
    copies.insert(copies.end(), dataNames.begin(), dataNames.end());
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
  // Both at 7zz's strongest, with the literal contexts that suit them: lc2 pb0 for the
  // data files (texts in ten languages, a 256-colour image: 340 bytes smaller than 7zz's
  // defaults), the same for the library's main stream (70 bytes). A dictionary of 1 MiB
  // holds all of them.
  std::vector<std::string> libraryStep = {"a",        "-t7z",     "-mx9",     "-m0=BCJ2",
                                          "-m1=LZMA:d=1m:fb=273:lc=2:pb=0",   "-m2=LZMA", "-m3=LZMA",
                                          "-mb0s0:1", "-mb0s1:2", "-mb0s2:3", "-mhc=off", "-mtm=on",
                                          "-mtc=off", "-mta=off", "-mmt=1",   "-bd",      "-y",
                                          archivePath, "--",      kRuntimeLibraryName};
  if (RunArchiveStep(libraryStep, inputs.string(), "adding " + libraryPath + " to the runtime archive", message))
    return 1;
  std::vector<std::string> dataStep = {"a",        "-t7z",    "-mx9",    "-m0=LZMA:d=1m:fb=273:lc=2:pb=0",
                                       "-mf=off",  "-mhc=off", "-mtm=on", "-mtc=off", "-mta=off",
                                       "-mmt=1",   "-bd",      "-y",      archivePath, "--"};
  dataStep.insert(dataStep.end(), dataNames.begin(), dataNames.end());
  if (RunArchiveStep(dataStep, inputs.string(), "adding the data files of " + dataFolder + " to the runtime archive",
                     message))
    return 1;
  // Its header is compressed as the payload archive's is: the stub reads both through the
  // same reader, and with the ten languages' documents the header packs from 660 to 400
  // bytes, every package's floor.
  if (FixArchiveAttributes(archivePath, message) != 0) return 1;
  if (PackArchiveHeader(archivePath, message) != 0) return 1;
  return TestArchive(archivePath, message);
}

// archives.h: makes the payload and runtime archives with 7zz.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/childprocess.h"
#include "sevenzip/payloadscan.h"
#include "host/progress.h"

enum { kRuntimeDataFileCount = 6 };
// The runtime library's data files every package needs, looked up in the data folder.
extern const char *const kRuntimeDataFiles[kRuntimeDataFileCount];
extern const char kRuntimeLibraryName[]; // "QVCore.dll"

// The data files the runtime archive takes from dataFolder: kRuntimeDataFiles in their
// order, then the final-page documents of the other languages its qvlng.dat carries,
// "qvfin<Name>.rtf" of each section's name where that is a regular file there
// (qvfinGerman.rtf...), sorted by name, so that the same folder always gives the same
// archive. A qvlng.dat that cannot be read as UTF-8 or UTF-16 gives the six alone.
std::vector<std::string> RuntimeDataFileNames(const std::string &dataFolder);

// Runs 7zz with arguments in workFolder; *output gets what it printed (stdout and stderr).
// watch, when given, is asked along the way (the progress line). Returns 0 when it ran
// and exited with 0; otherwise fills *message.
int RunSevenZip(const std::vector<std::string> &arguments, const std::string &workFolder,
                std::string *output, std::string *message, const ChildWatch *watch = nullptr);

// How hard the payload's compressor works; the same level gives the same archive on
// every machine. The default is the one that gives the smallest packages.
enum CompressionLevel { kLevelFast, kLevelNormal, kLevelBest, kLevelCount, kLevelDefault = kLevelBest };

// The level named "fast", "normal" or "best". Returns 0, or 1 for any other text.
int ParseCompressionLevel(const std::string &text, int *level);
const char *CompressionLevelName(int level);

// The encoder threads 7zz is given for the payload; 0 (the default) takes them from the
// processors. A setting for the tests: the parts, not the threads, make the bytes.
extern int g_encoderThreads;

// Payload archive: the entries of listing (ScanPayload's of payloadFolder), paths
// relative to it; the x86 executables (executabletype.h) in a block of their own with
// BCJ2 over LZMA2 in parts, everything else in one solid LZMA2 block; attributes reduced to Windows bits, the
// header compressed, then tested. Every setting that decides the bytes is given to 7zz,
// so the same payload and level give the same archive whatever machine runs it. progress
// (may be null) shows each 7zz step, its percentage and the archive's size so far.
// Returns 0 or fills *message.
int MakePayloadArchive(const std::string &payloadFolder, const PayloadListing &listing, int level,
                       const std::string &archivePath, std::string *message, ProgressLine *progress = nullptr);

// Checks that the runtime library and the six needed data files are there (regular files).
// Returns 0 or fills *message.
int CheckRuntimeInputs(const std::string &libraryPath, const std::string &dataFolder, std::string *message);

struct RuntimeLanguages;

// Runtime data files the build made itself (the wizard's images from --header-image,
// --side-image or --icon), each in place of the data folder's file of the same index in
// kRuntimeDataFiles; an empty path keeps the folder's file.
struct RuntimeDataReplacements {
  std::string paths[kRuntimeDataFileCount];
};

// The index of a runtime data file's name in kRuntimeDataFiles, or -1.
int RuntimeDataFileIndex(const std::string &name);

// Runtime archive: the runtime library (BCJ2 + LZMA, a block of its own) and the data
// files (LZMA) at top level, those of RuntimeDataFileNames, with their own times, or all
// with fixedTime (seconds since 1970) when it is given; copies of the inputs are made in tempFolder so that the entry
// names are bare. With languages (--languages, --texts), its qvlng.dat is written there
// instead of copied, and with languages->documentsChosen its documents replace the
// data's final-page documents. A data file named in replacements (when given) comes from
// there instead of the data folder. Returns 0 or fills *message.
int MakeRuntimeArchive(const std::string &libraryPath, const std::string &dataFolder,
                       const std::string &tempFolder, const std::string &archivePath,
                       const int64_t *fixedTime, std::string *message,
                       const RuntimeLanguages *languages = nullptr,
                       const RuntimeDataReplacements *replacements = nullptr);

// Rewrites an archive's attributes to plain Windows values and requires every one of its
// entries to have one; *entryCount (if given) gets the number of entries. Returns 0 or
// fills *message.
int FixArchiveAttributes(const std::string &archivePath, std::string *message, uint64_t *entryCount = nullptr);

// Compresses an archive's plain header (headerpacking.h). Returns 0 or fills *message.
int PackArchiveHeader(const std::string &archivePath, std::string *message);

// runtimeunpack.cpp: the entry loop of the runtime unpacking.
#include "runtimeunpack.h"

#include "entryname.h"
#include "entrywrite.h"
#include "packageformat.h"
#include "pathhelpers.h"
#include "startupstate.h"

// Writes one entry at path (name is its part behind the work folder). Returns 0 or the
// start-up error.
static int UnpackEntry(ArchiveSession *session, UInt32 index, wchar_t *path, wchar_t *name) {
  // An entry that would land outside the work folder is refused before anything of it is
  // written.
  if (CheckEntryName((const char16_t *)name) != kEntryNameOk) return kStartupRuntime;
  EntryBytes bytes;
  // A block that cannot be decoded means damaged package data.
  if (ArchiveExtractEntry(session, index, &bytes) != kArchiveOk) return kStartupCorrupted;
  MakeFoldersAlongName(path, name, true);
  if (ArchiveIsFolder(session, index)) {
    CreateFolderPath(path);
    return kStartupOk;
  }
  // Two entries of one name: the work folder is new, so anything there is the package's.
  if (PathExists(path)) return kStartupRuntime;
  FILETIME modified;
  bool hasTime = ArchiveModificationTime(session, index, &modified);
  EntryWriteOutcome outcome;
  int result = ArchiveWriteEntry(session, index, &bytes, path, nullptr, hasTime ? &modified : nullptr, nullptr, nullptr,
                                 &outcome);
  if (result != kArchiveOk) return kStartupCorrupted;
  // A failed write or close means the data may not have reached the disk: the runtime
  // could not be written.
  if (outcome.createFailed || outcome.writeFailed || outcome.closeError != 0) return kStartupRuntime;
  return kStartupOk;
}

int UnpackRuntimeArchive(void) {
  const StartupState *state = &g_startup;
  wchar_t path[kWholePathUnits];
  if (!CopyText(path, kWholePathUnits, state->workPath)) return kStartupRuntime;
  size_t folderLength = TextLength(path);
  wchar_t *name = path + folderLength;

  ArchiveSession session;
  ArchivePrepare(&session);
  uint64_t searchStart = (uint64_t)state->overlayStart + kPackageHeaderSize + state->payloadSize;
  int error = ArchiveOpenBehind(&session, state->modulePath, searchStart) == kArchiveOk ? kStartupOk
                                                                                         : kStartupCorrupted;
  UInt32 count = error == kStartupOk ? ArchiveEntryCount(&session) : 0;
  for (UInt32 index = 0; index < count && error == kStartupOk; ++index) {
    size_t nameLength = ArchiveNameLength(&session, index);
    if (nameLength >= kEntryNameLimit || folderLength + nameLength > kWholePathUnits) {
      error = kStartupRuntime;
      break;
    }
    ArchiveCopyName(&session, index, name);
    error = UnpackEntry(&session, index, path, name);
  }
  ArchiveCleanUp(&session);
  return error;
}

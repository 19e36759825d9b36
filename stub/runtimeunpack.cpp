// runtimeunpack.cpp: the signature search and the entry loop of the runtime unpacking.
#include "runtimeunpack.h"

#include "packageformat.h"
#include "pathhelpers.h"
#include "startupstate.h"

bool FindRuntimeArchive(CSzFile *file, uint64_t startPosition, uint64_t *found) {
  UInt64 length = 0;
  if (File_GetLength(file, &length) != 0) return false;
  Int64 position = (Int64)startPosition;
  if (File_Seek(file, &position, SZ_SEEK_SET) != 0) return false;

  // One fixed window; the last 32 bytes are carried over so that a start header that
  // straddles two reads is still seen whole.
  static Byte window[kSearchWindowSize];
  size_t held = 0;
  uint64_t windowStart = startPosition;
  for (;;) {
    do {
      size_t size = kSearchWindowSize - held;
      if (File_Read(file, window + held, &size) != 0 || size == 0) return false;
      held += size;
    } while (held <= kSevenZipStartHeaderSize);

    for (size_t i = 0; i < held - kSevenZipStartHeaderSize; ++i) {
      if (window[i] != kSevenZipSignature[0]) continue;
      bool signature = true;
      for (int k = 1; k < kSevenZipSignatureSize; ++k)
        if (window[i + k] != kSevenZipSignature[k]) signature = false;
      if (!signature) continue;
      if (CrcCalc(window + i + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize) ==
          ReadLe32(window + i + kSevenZipStartHeaderCrcOffset)) {
        *found = windowStart + i;
        return true;
      }
    }
    windowStart += held - kSevenZipStartHeaderSize;
    for (size_t k = 0; k < kSevenZipStartHeaderSize; ++k) window[k] = window[held - kSevenZipStartHeaderSize + k];
    held = kSevenZipStartHeaderSize;
  }
}

static bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool IsContainedEntryName(const wchar_t *name) {
  if (name[0] == 0 || IsSeparator(name[0])) return false;
  const wchar_t *part = name;
  for (const wchar_t *p = name;; ++p) {
    if (*p == L':') return false; // a drive letter or an alternate data stream
    if (*p == 0 || IsSeparator(*p)) {
      if (p - part == 2 && part[0] == L'.' && part[1] == L'.') return false;
      if (*p == 0) break;
      part = p + 1;
    }
  }
  return true;
}

// Writes one file entry at path; returns 0 or start-up error 2.
static int WriteRuntimeFile(ArchiveSession *session, UInt32 index, const wchar_t *path,
                            size_t offset, size_t size) {
  CSzFile output;
  File_Construct(&output);
  if (OutFile_OpenW(&output, path) != 0) return kStartupRuntime;

  int error = kStartupOk;
  size_t written = size;
  if (size != 0 &&
      (File_Write(&output, session->blockBuffer + offset, &written) != 0 || written != size))
    error = kStartupRuntime;
  FILETIME modified;
  if (ArchiveModificationTime(session, index, &modified))
    SetFileTime(output.handle, nullptr, nullptr, &modified);
  // A failed close means the data may not have reached the disk: the runtime could not
  // be written, which is start-up error 2.
  if (File_Close(&output) != 0 && error == kStartupOk) error = kStartupRuntime;
  return error;
}

int UnpackRuntimeArchive(void) {
  StartupState *state = &g_startup;
  ArchiveSession session;
  ArchivePrepare(&session);

  int error = kStartupOk;
  bool opened = ArchiveOpenFile(&session, state->modulePath) == kArchiveOk;
  uint64_t archiveStart = 0;
  if (opened) {
    uint64_t searchStart = (uint64_t)state->overlayStart + kPackageHeaderSize + state->payloadSize;
    if (!FindRuntimeArchive(&session.fileStream.file, searchStart, &archiveStart) ||
        ArchiveSeekFile(&session, archiveStart) != kArchiveOk ||
        ArchiveAttachLookAhead(&session) != kArchiveOk)
      error = kStartupCorrupted;
  } else {
    error = kStartupCorrupted;
  }
  ArchiveInitDatabase(&session);
  if (error == kStartupOk && ArchiveOpenDatabase(&session) != kArchiveOk) error = kStartupCorrupted;

  wchar_t *path = state->workPath;
  wchar_t *name = path + state->workFolderLength;
  UInt32 count = error == kStartupOk ? ArchiveEntryCount(&session) : 0;
  for (UInt32 index = 0; index < count && error == kStartupOk; ++index) {
    size_t nameLength = ArchiveNameLength(&session, index);
    if (nameLength >= kEntryNameLimit || state->workFolderLength + nameLength > kWholePathUnits) {
      error = kStartupRuntime;
      break;
    }
    ArchiveCopyName(&session, index, name);
    // An entry that would land outside the work folder is refused before anything of it
    // is written.
    if (!IsContainedEntryName(name)) {
      error = kStartupRuntime;
      break;
    }
    size_t offset = 0, size = 0;
    // A block that cannot be decoded means damaged package data.
    if (ArchiveExtractEntry(&session, index, &offset, &size) != kArchiveOk) {
      error = kStartupCorrupted;
      break;
    }
    for (wchar_t *p = name; *p != 0; ++p) {
      if (*p != L'/') continue;
      *p = 0;
      CreateFolderPath(path);
      *p = L'\\';
    }
    if (ArchiveIsFolder(&session, index)) {
      CreateFolderPath(path);
      continue;
    }
    if (PathExists(path)) {
      error = kStartupRuntime;
      break;
    }
    error = WriteRuntimeFile(&session, index, path, offset, size);
    if (error != kStartupOk) break;
    DWORD attributes = 0;
    if (ArchiveAttributes(&session, index, &attributes)) SetFileAttributesW(path, attributes);
  }

  ArchiveCleanUp(&session);
  path[state->workFolderLength] = 0;
  return error;
}

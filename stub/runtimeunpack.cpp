// runtimeunpack.cpp: the entry loop of the runtime unpacking and the entry-name check.
#include "runtimeunpack.h"

#include "packageformat.h"
#include "pathhelpers.h"
#include "startupstate.h"

static bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

static wchar_t FoldUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? (wchar_t)(c - L'a' + L'A') : c; }

// Whether part (count units) begins with word, letter case ignored.
static bool StartsWithWord(const wchar_t *part, size_t count, const wchar_t *word) {
  size_t i = 0;
  for (; word[i] != 0; ++i)
    if (i >= count || FoldUpper(part[i]) != word[i]) return false;
  return true;
}

// Windows opens a device for these names in any folder and with any extension ("nul.txt",
// "COM1 .log"): the name up to its first dot, blanks at its end dropped, is what counts.
static bool IsDeviceName(const wchar_t *part, size_t count) {
  size_t base = 0;
  while (base < count && part[base] != L'.') ++base;
  while (base > 0 && part[base - 1] == L' ') --base;
  static const wchar_t *const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t *device : kDevices)
    if (TextLength(device) == base && StartsWithWord(part, base, device)) return true;
  // COM0 to COM9 and LPT0 to LPT9, and the superscript digits 1 to 3 that Windows also takes.
  if (base == 4 && (StartsWithWord(part, base, L"COM") || StartsWithWord(part, base, L"LPT"))) {
    wchar_t digit = part[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

// A part Windows would not store as written: it drops dots and blanks at a name's end
// ("a." and "a " both become "a", which lets two entries alias one file), and it refuses
// control characters and the wildcard and redirection characters.
static bool IsStorablePart(const wchar_t *part, size_t count) {
  if (count == 0) return true; // "a//b": the system reads one separator
  wchar_t last = part[count - 1];
  if (last == L'.' || last == L' ') return false;
  for (size_t i = 0; i < count; ++i) {
    wchar_t c = part[i];
    if (c < 32 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*') return false;
  }
  return !IsDeviceName(part, count);
}

bool IsContainedEntryName(const wchar_t *name) {
  if (name[0] == 0 || IsSeparator(name[0])) return false;
  const wchar_t *part = name;
  for (const wchar_t *p = name;; ++p) {
    if (*p == L':') return false; // a drive letter or an alternate data stream
    if (*p == 0 || IsSeparator(*p)) {
      // ".." ends in a dot, so climbing out is refused here too.
      if (!IsStorablePart(part, (size_t)(p - part))) return false;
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

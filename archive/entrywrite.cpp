// entrywrite.cpp: folders along an entry's name, and one entry written to its file.
#include "entrywrite.h"

#include "linkcheck.h"
#include "pathhelpers.h"

extern "C" {
#include "7zFile.h"
}

void MakeFoldersAlongName(wchar_t *path, wchar_t *name, bool create) {
  for (wchar_t *p = name; *p != 0; ++p) {
    if (*p != L'/') continue;
    *p = 0;
    if (create) CreateFolderPath(path);
    *p = L'\\';
  }
}

// Writes size bytes; false when the file took fewer.
static bool WriteAll(CSzFile *output, const Byte *data, size_t size) {
  size_t written = size;
  return size == 0 || (File_Write(output, data, &written) == 0 && written == size);
}

// Writes a streamed entry piece by piece, as its block is decoded. Returns 0 (with
// *writeFailed after a failed write), the reader's code for damaged data, or
// kArchiveFailure when pieceWritten stops it.
static int WriteStreamedEntry(ArchiveSession *session, CSzFile *output, PieceWrittenFunction pieceWritten,
                              void *context, bool *writeFailed) {
  for (;;) {
    const Byte *data = nullptr;
    size_t got = 0;
    int code = ArchiveReadEntry(session, (size_t)-1, &data, &got);
    if (code != kArchiveOk || got == 0) return code;
    if (!WriteAll(output, data, got)) {
      *writeFailed = true;
      return kArchiveOk;
    }
    if (pieceWritten != nullptr && !pieceWritten(context, got)) return kArchiveFailure;
  }
}

// True when what stands at target, opened as itself, lies at place: a link there that
// the system opened as its target instead resolves elsewhere. Wine follows a file link
// even when asked not to, and deleting it by name deletes its target: such a name is
// left alone and the file reported as one that cannot be created.
static bool StandsAsItself(const wchar_t *target, const EntryPlace *place) {
  if (place == nullptr) return true;
  HANDLE existing = CreateFileW(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return true; // a dangling link: CREATE_NEW refuses it
  bool itself = HandleLiesAt(existing, place->finalFolder, place->relative);
  CloseHandle(existing);
  return itself;
}

// A new file at target, never one opened through a link: CREATE_NEW fails on any name
// that exists, a dangling link included, and FILE_FLAG_OPEN_REPARSE_POINT keeps the
// system from following one. What stands there is deleted as itself (on Windows a link
// goes as the link) and the creation tried once more; a name that still stands (a file
// in use) fails.
static HANDLE CreateNewFile(const wchar_t *target, const EntryPlace *place) {
  enum : DWORD {
    kAccess = GENERIC_WRITE | DELETE,
    kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT
  };
  HANDLE file = CreateFileW(target, kAccess, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr);
  if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  if (!StandsAsItself(target, place)) return INVALID_HANDLE_VALUE;
  bool deleted = DeleteFileW(target) != 0;
  // A read-only file is made writable first; only then, since under Wine the attributes
  // of a file link are those of its target.
  if (!deleted && GetLastError() == ERROR_ACCESS_DENIED && SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL))
    deleted = DeleteFileW(target) != 0;
  if (!deleted) return INVALID_HANDLE_VALUE;
  return CreateFileW(target, kAccess, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr);
}

// Deletes the file open as handle by the handle itself: its name may lead elsewhere by now.
static void DeleteOpenFile(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

int ArchiveWriteEntry(ArchiveSession *session, UInt32 index, const EntryBytes *bytes, const wchar_t *target,
                      const EntryPlace *place, const FILETIME *modified, PieceWrittenFunction pieceWritten,
                      void *context, EntryWriteOutcome *outcome) {
  outcome->createFailed = false;
  outcome->writeFailed = false;
  outcome->closeError = 0;
  wchar_t form[kSystemPathUnits];
  target = SystemPathForm(target, form);
  CSzFile output;
  File_Construct(&output);
  output.handle = CreateNewFile(target, place);
  if (output.handle == INVALID_HANDLE_VALUE) {
    outcome->createFailed = true;
    return kArchiveOk;
  }
  // A folder along the name that became a link after the destination was checked: the
  // new file is removed again, and the entry is reported like one that cannot be created.
  if (place != nullptr && !HandleLiesAt(output.handle, place->finalFolder, place->relative)) {
    DeleteOpenFile(output.handle);
    File_Close(&output);
    outcome->createFailed = true;
    return kArchiveOk;
  }

  int result = kArchiveOk;
  if (bytes->streamed) {
    result = WriteStreamedEntry(session, &output, pieceWritten, context, &outcome->writeFailed);
    // A damaged or stopped streamed entry is not left behind looking like the file: it
    // is removed, and nothing else of the entry is set.
    if (result != kArchiveOk) {
      DeleteOpenFile(output.handle);
      File_Close(&output);
      return result;
    }
  } else {
    outcome->writeFailed = !WriteAll(&output, bytes->data, (size_t)bytes->size);
  }
  if (modified != nullptr) SetFileTime(output.handle, nullptr, nullptr, modified);
  WRes closed = File_Close(&output);
  if (outcome->writeFailed) return kArchiveOk;
  if (closed != 0) {
    outcome->closeError = (DWORD)closed;
    return kArchiveOk;
  }
  // Usually the stored attributes are the ones a new file has (archive): reading them is
  // cheap, while setting them costs a round trip to the Wine server for every file.
  DWORD attributes = 0;
  if (ArchiveAttributes(session, index, &attributes) && GetFileAttributesW(target) != attributes)
    SetFileAttributesW(target, attributes);
  return kArchiveOk;
}

void SetFolderFacts(const wchar_t *folder, const FILETIME *modified, DWORD attributes) {
  wchar_t form[kSystemPathUnits];
  folder = SystemPathForm(folder, form);
  if (modified != nullptr) {
    // A folder opens only with backup semantics; writing its attributes needs no more.
    // A link is opened as itself: what it points to keeps its times.
    HANDLE handle = CreateFileW(folder, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      SetFileTime(handle, nullptr, nullptr, modified);
      CloseHandle(handle);
    }
  }
  // Only what a folder's attributes can say: 7zz's unix mode in the high bits, the
  // directory bit and values Windows sets itself (compressed, encrypted) stay out.
  attributes &= kFolderAttributesSet;
  if (attributes != 0) SetFileAttributesW(folder, attributes);
}

// workfolder.cpp: creating the work folder under a fresh name, and removing folder trees.
#include "workfolder.h"

#include "pathhelpers.h"

void WriteHex8(wchar_t *out, DWORD value) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
}

bool CreateWorkFolder(wchar_t *workPath, size_t capacity, size_t *length, TickCountFunction ticks) {
  size_t base = *length;
  // "qv", eight digits, a backslash and the terminator.
  if (base + 12 > capacity) return false;
  DWORD seed = (ticks() << 12) ^ (GetCurrentThreadId() << 14) ^ GetCurrentProcessId();

  for (int attempt = 0; attempt < kWorkFolderAttempts; ++attempt) {
    wchar_t *name = workPath + base;
    name[0] = L'q';
    name[1] = L'v';
    WriteHex8(name + 2, seed);
    name[10] = 0;
    if (PathExists(workPath)) {
      seed += ticks();
      continue;
    }
    if (CreateDirectoryW(workPath, nullptr)) {
      name[10] = L'\\';
      name[11] = 0;
      *length = base + 11;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    seed += ticks();
  }
  workPath[base] = 0;
  return false;
}

static bool IsDotEntry(const wchar_t *name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

int RemoveFolderTree(wchar_t *path, size_t capacity) {
  size_t length = TextLength(path);
  if (length + 2 > capacity) return ERROR_FILENAME_EXCED_RANGE;
  path[length] = L'*';
  path[length + 1] = 0;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(path, &entry);
  path[length] = 0;
  if (search == INVALID_HANDLE_VALUE) return (int)GetLastError();

  int result = 0;
  for (;;) {
    if (!IsDotEntry(entry.cFileName)) {
      // A name that would not fit the buffer (with the backslash a sub-folder needs) is
      // refused rather than cut: cutting could name, and delete, a different item.
      size_t nameLength = TextLength(entry.cFileName);
      if (length + nameLength + 2 > capacity) {
        result = ERROR_FILENAME_EXCED_RANGE;
      } else {
        for (size_t i = 0; i <= nameLength; ++i) path[length + i] = entry.cFileName[i];
        bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (folder && !link) {
          path[length + nameLength] = L'\\';
          path[length + nameLength + 1] = 0;
          result = RemoveFolderTree(path, capacity);
        } else if (folder) {
          // A junction or folder link: remove the link itself, never what it points to.
          if (!RemoveDirectoryW(path)) result = (int)GetLastError();
        } else {
          SetFileAttributesW(path, 0);
          if (!DeleteFileW(path)) result = (int)GetLastError();
        }
      }
      path[length] = 0;
      if (result != 0) break;
    }
    if (!FindNextFileW(search, &entry)) {
      DWORD error = GetLastError();
      result = error == ERROR_NO_MORE_FILES ? 0 : (int)error;
      break;
    }
  }
  path[length] = 0;
  FindClose(search);
  if (result != 0) return result;
  return RemoveDirectoryW(path) ? 0 : (int)GetLastError();
}

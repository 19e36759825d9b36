// pathhelpers.cpp: existence tests, separators and folder creation on UTF-16 paths.
#include "pathhelpers.h"

// Written by the package script before any folder is created, read by the worker after.
static FolderCreatedFunction g_folderCreated;

void SetFolderCreatedHook(FolderCreatedFunction hook) { g_folderCreated = hook; }

bool PathExists(const wchar_t *path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

bool IsFolder(const wchar_t *path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void AddTrailingBackslash(wchar_t *path) {
  size_t length = TextLength(path);
  const wchar_t *last = CharPrevW(path, path + length);
  if (length == 0 || !(last[0] == L'\\' && last[1] == 0)) {
    path[length] = L'\\';
    path[length + 1] = 0;
  }
}

// The last occurrence of separator in path, or null.
static wchar_t *FindLast(const wchar_t *path, wchar_t separator) {
  const wchar_t *last = nullptr;
  for (const wchar_t *p = path; *p != 0; ++p)
    if (*p == separator) last = p;
  return const_cast<wchar_t *>(last);
}

const wchar_t *FileNamePart(const wchar_t *path) {
  const wchar_t *cut = FindLast(path, L'\\');
  if (cut == nullptr) cut = FindLast(path, L'/');
  if (cut == nullptr) cut = FindLast(path, L':');
  return cut == nullptr ? path : cut + 1;
}

void StripFileName(wchar_t *path) {
  wchar_t *cut = FindLast(path, L'\\');
  if (cut == nullptr) cut = FindLast(path, L'/');
  if (cut != nullptr) {
    *cut = 0;
    return;
  }
  cut = FindLast(path, L':');
  if (cut != nullptr)
    cut[1] = 0;
  else
    path[0] = 0;
}

int CreateFolderPath(const wchar_t *path) {
  wchar_t copy[kPathUnits] = {};
  wchar_t prefix[kPathUnits] = {};
  // The copy needs room for the trailing backslash (unless present) and the terminator.
  size_t length = TextLength(path);
  size_t needed = length + ((length > 0 && path[length - 1] == L'\\') ? 1 : 2);
  if (needed > kPathUnits) return ERROR_FILENAME_EXCED_RANGE;
  CopyText(copy, kPathUnits, path);
  AddTrailingBackslash(copy);

  int result = 0;
  for (size_t i = 0; copy[i] != 0; ++i) {
    if (copy[i] != L'\\') continue;
    for (size_t k = 0; k <= i; ++k) prefix[k] = copy[k];
    prefix[i + 1] = 0;
    if (CreateDirectoryW(prefix, nullptr)) {
      if (g_folderCreated != nullptr) g_folderCreated(prefix);
    } else {
      result = (int)GetLastError();
    }
  }
  return result;
}

// pathhelpers.cpp: existence tests, separators and folder creation on UTF-16 paths.
#include "pathhelpers.h"

// Written by the package script before any folder is created, read by the worker after.
static FolderCreatedFunction g_folderCreated;

void SetFolderCreatedHook(FolderCreatedFunction hook) { g_folderCreated = hook; }

static bool IsSlash(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

const wchar_t *SystemPathForm(const wchar_t *path, wchar_t *buffer) {
  if (TextLength(path) < kPlainPathLimit) return path;
  bool share = IsSlash(path[0]) && IsSlash(path[1]) && path[2] != L'?' && path[2] != L'.';
  bool drive = path[0] != 0 && path[1] == L':' && IsSlash(path[2]);
  if (!share && !drive) return path;
  // The whole path goes behind the prefix; of a share's "\\" the first backslash becomes
  // the C of "\\?\UNC".
  size_t at = share ? 6 : 4;
  DWORD length = GetFullPathNameW(path, (DWORD)(kSystemPathUnits - at), buffer + at, nullptr);
  if (length == 0 || length >= kSystemPathUnits - at) return path;
  // Still a share or a drive path (not "\\.\CON", which a device name would give).
  if (buffer[at + 1] != (share ? L'\\' : L':')) return path;
  const wchar_t *prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
  for (size_t i = 0; prefix[i] != 0; ++i) buffer[i] = prefix[i];
  return buffer;
}

bool PathExists(const wchar_t *path) {
  wchar_t form[kSystemPathUnits];
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(SystemPathForm(path, form), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

bool IsFolder(const wchar_t *path) {
  wchar_t form[kSystemPathUnits];
  DWORD attributes = GetFileAttributesW(SystemPathForm(path, form));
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
  wchar_t copy[kWholePathUnits];
  wchar_t prefix[kWholePathUnits];
  wchar_t form[kSystemPathUnits];
  // The copy needs room for the trailing backslash (unless present) and the terminator.
  size_t length = TextLength(path);
  size_t needed = length + ((length > 0 && path[length - 1] == L'\\') ? 1 : 2);
  if (needed > kWholePathUnits) return ERROR_FILENAME_EXCED_RANGE;
  CopyText(copy, kWholePathUnits, path);
  AddTrailingBackslash(copy);

  int result = 0;
  for (size_t i = 0; copy[i] != 0; ++i) {
    if (copy[i] != L'\\') continue;
    for (size_t k = 0; k <= i; ++k) prefix[k] = copy[k];
    prefix[i + 1] = 0;
    if (CreateDirectoryW(SystemPathForm(prefix, form), nullptr)) {
      if (g_folderCreated != nullptr) g_folderCreated(prefix);
    } else {
      result = (int)GetLastError();
    }
  }
  return result;
}

// linkcheck.cpp: FindFolderLink, DescribeLinkTarget, FinalPathOfHandle, HandleLiesAt.
#include "linkcheck.h"

#include "pathhelpers.h"

// File names compare without regard to letter case.
static bool SameName(const wchar_t *a, int aUnits, const wchar_t *b, int bUnits) {
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, aUnits, b, bUnits) == CSTR_EQUAL;
}

static bool IsDotName(const wchar_t *name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

static bool IsLinkAttributes(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Walks the folders below folder (length units), which is no link itself.
static bool FindLinkBelow(wchar_t *folder, size_t length, size_t capacity) {
  if (length + 3 >= capacity) return false;
  folder[length] = L'\\';
  folder[length + 1] = L'*';
  folder[length + 2] = 0;
  wchar_t form[kSystemPathUnits];
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(SystemPathForm(folder, form), &entry);
  bool found = false;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsDotName(entry.cFileName)) continue;
      size_t end = length + 1 + TextLength(entry.cFileName);
      if (end + 3 >= capacity) continue; // a name this deep is written nowhere either
      CopyText(folder + length + 1, capacity - length - 1, entry.cFileName);
      if (IsLinkAttributes(entry.dwFileAttributes)) {
        found = true;
      } else {
        found = FindLinkBelow(folder, end, capacity);
      }
      if (!found) folder[length + 1] = 0;
    } while (!found && FindNextFileW(search, &entry));
    FindClose(search);
  }
  if (!found) folder[length] = 0;
  return found;
}

bool FindFolderLink(wchar_t *folder, size_t capacity) {
  wchar_t form[kSystemPathUnits];
  DWORD attributes = GetFileAttributesW(SystemPathForm(folder, form));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (IsLinkAttributes(attributes)) return true;
  return FindLinkBelow(folder, TextLength(folder), capacity);
}

bool FinalPathOfHandle(HANDLE handle, wchar_t *path, size_t capacity) {
  DWORD length = GetFinalPathNameByHandleW(handle, path, (DWORD)capacity, 0); // normalized, with its drive
  if (length == 0 || length >= capacity) return false;
  // "\\?\X:\..." becomes "X:\...", "\\?\UNC\server\..." "\\server\...".
  size_t skip = 0;
  if (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') {
    skip = 4;
    if (path[4] == L'U' && path[5] == L'N' && path[6] == L'C' && path[7] == L'\\') {
      skip = 6;
      path[6] = L'\\';
    }
  }
  for (size_t i = 0; i + skip <= length; ++i) path[i] = path[i + skip];
  return true;
}

void DescribeLinkTarget(const wchar_t *link, wchar_t *target, size_t capacity) {
  wchar_t form[kSystemPathUnits];
  HANDLE handle = CreateFileW(SystemPathForm(link, form), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool told = handle != INVALID_HANDLE_VALUE && FinalPathOfHandle(handle, target, capacity);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!told) CopyText(target, capacity, L"?");
}

bool HandleLiesAt(HANDLE handle, const wchar_t *finalFolder, const wchar_t *relative) {
  if (finalFolder[0] == 0) return true;
  wchar_t final[kSystemPathUnits];
  if (!FinalPathOfHandle(handle, final, kSystemPathUnits)) return true;
  size_t folderLength = TextLength(finalFolder);
  if (!SameName(final, (int)folderLength, finalFolder, (int)folderLength)) return false;
  const wchar_t *rest = final + folderLength;
  if (folderLength == 0 || finalFolder[folderLength - 1] != L'\\') {
    if (*rest != L'\\') return false;
    ++rest;
  }
  // The system reads a run of separators in a name as one.
  wchar_t single[kSystemPathUnits];
  size_t used = 0;
  for (const wchar_t *c = relative; *c != 0 && used + 1 < kSystemPathUnits; ++c)
    if (*c != L'\\' || (used > 0 && single[used - 1] != L'\\')) single[used++] = *c;
  single[used] = 0;
  return SameName(rest, -1, single, -1);
}

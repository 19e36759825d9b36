// librarysearch.cpp: SetDefaultDllDirectories where it exists, preloading otherwise.
#include "librarysearch.h"

#include "pathhelpers.h"

// Consecutive names closed by an empty one.
static const wchar_t kPreloadList[] =
    L"version.dll\0uxtheme.dll\0winmm.dll\0winmmbase.dll\0msimg32.dll\0setupapi.dll\0RICHED20.DLL\0";

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFunction)(DWORD);

enum { kSystemSearchFlags = 0xC00 }; // LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS

void HardenLibrarySearch(void) {
  HMODULE kernel = GetModuleHandleW(L"Kernel32");
  if (kernel != nullptr) {
    SetDefaultDllDirectoriesFunction setDirectories =
        (SetDefaultDllDirectoriesFunction)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDirectories != nullptr && setDirectories(kSystemSearchFlags)) return;
  }
  for (const wchar_t *name = kPreloadList; *name != 0; name += TextLength(name) + 1)
    LoadSystemLibrary(name);
}

HMODULE LoadSystemLibrary(const wchar_t *name) {
  // 520 units for the folder, one more for the backslash added below and the terminator.
  wchar_t folder[522];
  wchar_t path[kWholePathUnits];
  UINT length = GetSystemDirectoryW(folder, 520);
  if (length == 0) return nullptr; // never a path relative to the current drive
  if (length > 520) {
    CopyText(path, kWholePathUnits, name);
  } else {
    AddTrailingBackslash(folder);
    if (!CopyText(path, kWholePathUnits, folder) || !AppendText(path, kWholePathUnits, name))
      return nullptr;
  }
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

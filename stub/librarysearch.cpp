// librarysearch.cpp: SetDefaultDllDirectories where it exists, preloading otherwise.
#include "librarysearch.h"

#include "pathhelpers.h"

// Consecutive names closed by an empty one.
static const wchar_t kPreloadList[] =
    L"version.dll\0uxtheme.dll\0winmm.dll\0winmmbase.dll\0msimg32.dll\0setupapi.dll\0RICHED20.DLL\0";

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFunction)(DWORD);

enum : DWORD {
  kSearchSystemFolder = 0x800,  // LOAD_LIBRARY_SEARCH_SYSTEM32
  kSystemSearchFlags = 0xC00,   // LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS
};

void HardenLibrarySearch(void) {
  // The current directory leaves the search of older systems too; it is usually the
  // package's own folder.
  SetDllDirectoryW(L"");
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
  // The library's own imports, and what it loads by name while it is being set up, come
  // from the system folder too. The altered search order alone would look in the current
  // directory after the system folder, and Wine, preferring native copies, goes on to it
  // when the system folder holds only its builtin stand-ins (wintrust's imagehlp and
  // dbghelp). Systems without the search flags refuse them as an invalid parameter.
  HMODULE library = LoadLibraryExW(path, nullptr, kSearchSystemFolder);
  if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
    library = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return library;
}

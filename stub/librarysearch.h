// librarysearch.h: keeps the process from loading libraries out of the package's own
// folder (for example a Downloads folder holding planted DLLs).
#pragma once

#include <windows.h>

// Restricts loads by name to the system folder and added folders, or, where the system
// lacks that, preloads the libraries the process would otherwise look up by name.
void HardenLibrarySearch(void);

// Loads one library from the system folder by full path.
HMODULE LoadSystemLibrary(const wchar_t *name);

// Adds folder (ending in a backslash) to the library search; returns AddDllDirectory's
// result, or 0 where that function does not exist.
void *AddLibraryFolder(const wchar_t *folder);

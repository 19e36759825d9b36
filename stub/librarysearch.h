// librarysearch.h: keeps the process from loading libraries out of the package's own
// folder (for example a Downloads folder holding planted DLLs).
#pragma once

#include <windows.h>

// Restricts loads by name to the system folder (and folders added with AddDllDirectory,
// of which the stub adds none: its work folder is no search folder), or, where the system
// lacks that, preloads the libraries the process would otherwise look up by name.
void HardenLibrarySearch(void);

// Loads one library from the system folder by full path.
HMODULE LoadSystemLibrary(const wchar_t *name);


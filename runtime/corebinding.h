// corebinding.h: binds the runtime library's operations (qvcore/qvcore.h) by name at
// their first call. A missing module raises 0xC000007E, a missing operation 0xC000007F,
// as a delay-load binding would; the package script runs inside a guard that catches them.
#pragma once

#include <windows.h>

// The operations themselves, declared by the library's own interface.
#include "../qvcore/qvcore.h"

enum : DWORD {
  kCoreModuleNotFound = 0xC000007E,
  kCoreProcedureNotFound = 0xC000007F
};

// The full path the binding loads the library from (the work folder's QVCore.dll).
// Binding never searches for the library by bare name.
void SetCoreLibraryPath(const wchar_t *path);

// Forgets the bound operations, e.g. once the library has been unloaded.
void ResetCoreBinding(void);

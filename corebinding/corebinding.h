// corebinding.h: binds the runtime library's operations (qvcore/qvcore.h) by name, all of
// them at once right after the library is loaded: a library that lacks one is refused
// as a whole, before anything of it has been called.
#pragma once

#include <windows.h>

// The operations themselves, declared by the library's own interface.
#include "../qvcore/qvcore.h"

// Binds every operation of the loaded library module and takes a reference of the
// binding's own on it (released by UnbindCoreLibrary, or at shutdown through
// GetModuleHandleW). Returns false, binding nothing, when one operation is missing.
bool BindCoreLibrary(HMODULE module);

// Forgets the bound operations and releases the binding's reference, when it has one.
void UnbindCoreLibrary(void);

// Forgets the bound operations without touching the library (it has been unloaded).
void ResetCoreBinding(void);

// runtimelibrary.h: whether a file is a runtime library the stub can bind: what "qvpack
// build --core" takes and "qvpack verify" finds in a package's runtime archive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum { kMaxRuntimeLibraryBytes = 64 << 20 };

// Checks that bytes are a PE32 i386 DLL exporting, by name, every operation of the
// stub's binding (coreoperations.h); the stub refuses any other library as a whole and
// ends with -2. Returns 0, or 1 with *why, which says what is wrong (and names every
// operation missing).
int CheckRuntimeLibrary(const uint8_t *bytes, size_t size, std::string *why);

// CheckRuntimeLibrary over the file at path (at most kMaxRuntimeLibraryBytes). Returns 0,
// or 1 with *message, one line that names the file.
int CheckRuntimeLibraryFile(const std::string &path, std::string *message);

// corestate.cpp: the runtime library's state for the fuzz targets of its parsers, without
// the library's exports, threads and windows.
#include "../qvcore/library.h"

LibraryState g_library;

void SetFuzzVariable(const wchar_t *name, const wchar_t *value) {
  StoreVariable(name, value, StringLength(value));
}

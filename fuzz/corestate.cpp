// corestate.cpp: the runtime library's state and variable lookup for the fuzz targets
// of its parsers, without the library's exports, threads and windows.
#include "../qvcore/library.h"

LibraryState g_library;

const wchar_t *FindVariable(const wchar_t *name, int length) {
  return TextMapGet(&g_library.variables, name, length);
}

void SetFuzzVariable(const wchar_t *name, const wchar_t *value) {
  TextMapPut(&g_library.variables, name, StringLength(name), value, StringLength(value), true);
}

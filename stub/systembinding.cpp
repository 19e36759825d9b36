// systembinding.cpp: binds a system function outside kernel32 at its first call, for the
// thunks that systemthunks.cmake generates. By then HardenLibrarySearch has run, so the
// library and what it needs in turn come from the system folder.
#include <windows.h>

// What a failed delay-load binding raises: the library, or the function, is missing.
enum : DWORD { kModuleNotFound = 0xC000007E, kProcedureNotFound = 0xC000007F };

// One entry of the generated table a function: where its library's name and its own
// name start, counted from the table's first byte (offsets need no relocation).
struct SystemFunctionNames {
  unsigned short library;
  unsigned short function;
};

extern "C" void *__stdcall QvBindSystemFunction(const SystemFunctionNames *table, void **slots, unsigned index) {
  const char *base = (const char *)table;
  HMODULE module = LoadLibraryA(base + table[index].library);
  FARPROC address = module != nullptr ? GetProcAddress(module, base + table[index].function) : nullptr;
  // A system library or function that is missing: as a failed delay-load would.
  if (address == nullptr)
    RaiseException(module != nullptr ? kProcedureNotFound : kModuleNotFound, EXCEPTION_NONCONTINUABLE,
                   0, nullptr);
  // Several threads may bind one function; they all store the same address.
  slots[index] = (void *)address;
  return (void *)address;
}

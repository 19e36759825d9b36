// winmain.cpp: the image's entry point; everything else lives in Bootstrap.
//
// The stub starts here directly, without the C runtime's start-up code: it has no C++
// static constructors, no thread-local data and no use for the runtime's argument
// parsing or its exit handlers (the runtime library reads the command line itself).
// Leaving that code out keeps about 6 KB out of every package. msvcrt initialises
// itself when it is loaded, so the few of its functions the LZMA SDK calls still work.
#include <windows.h>

#include "bootstrap.h"

// The loader calls the entry point with a stack aligned to 4 bytes only.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void StubEntry(void) {
  ExitProcess((UINT)Bootstrap(GetModuleHandleW(nullptr)));
}

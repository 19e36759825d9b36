// scriptguard.h: runs a routine under a structured-exception guard of the calling thread
// (GCC has no __try; this registers a frame in the thread's exception chain).
#pragma once

#include <windows.h>

typedef int (*GuardedRoutine)(void);

// Calls routine. Returns true with *result set when it returned, false with *code set
// to the exception code when a structured exception ended it; the frames between were
// unwound and the thread goes on normally.
bool RunGuarded(GuardedRoutine routine, int *result, DWORD *code);

// exceptionguard.h: runs a routine under a structured-exception guard of the calling thread
// (GCC has no __try; this registers a frame in the thread's exception chain).
#pragma once

#include <windows.h>

typedef int (*GuardedRoutine)(void);

// Calls routine. Returns true with *result set when it returned, false with *code set
// to the exception code when a structured exception ended it; the frames between were
// unwound and the thread goes on normally.
bool RunGuarded(GuardedRoutine routine, int *result, DWORD *code);

// The same for a routine that takes a context; the guard is the calling thread's, so
// each thread that must not end with a fault runs its work under a guard of its own.
typedef int (*GuardedContextRoutine)(void *context);
bool RunGuardedWith(GuardedContextRoutine routine, void *context, int *result, DWORD *code);

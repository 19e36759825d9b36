// winshim.h: what a fuzz target tells the Win32 shim: the bytes of the one file that
// CreateFileW opens, and how many handles are still open (none may stay after a call).
#pragma once

#include <stddef.h>
#include <stdint.h>

void ShimSetFile(const uint8_t *bytes, size_t size);
int ShimOpenHandles(void);

// winshim.h: what a fuzz target tells the Win32 shim: the bytes of the one file that
// CreateFileW opens (while none are set, it opens real files by their UTF-8 names), how
// many processors GetSystemInfo reports (0: the machine's), and how many file handles are
// still open (none may stay after a call).
#pragma once

#include <stddef.h>
#include <stdint.h>

void ShimSetFile(const uint8_t *bytes, size_t size);
void ShimSetProcessors(unsigned count);
int ShimOpenHandles(void);

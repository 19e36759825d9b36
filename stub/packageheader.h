// packageheader.h: finds the overlay behind the stub's own image and reads the package
// header there.
#pragma once

#include <stdint.h>
#include <windows.h>

// Reads the package file's section table and the header at the overlay start. All three
// outputs are 0 on entry; returns false on any failure (the file is always closed).
bool ReadPackageHeader(const wchar_t *packagePath, uint32_t *overlayStart, uint64_t *payloadSize,
                       uint64_t *dataEnd);

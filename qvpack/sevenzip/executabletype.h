// executabletype.h: which payload files hold x86 code, and so go into the block with the
// x86 branch filter (BCJ2).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The first bytes of a file that IsX86Executable needs to tell a PE image's machine.
enum { kExecutableHeadBytes = 4096 };

// True for a PE image for i386 or x86-64, whatever its name; for a file that is no PE
// image, true when its name ends in one of Windows' executable extensions (.exe .dll .sys
// .ocx .cpl .scr .efi .drv .ax .acm, letter case aside), as 16-bit and cut images still
// hold x86 code. A PE image for another processor (ARM64, ...) is false: the x86 filter
// would only get in the way of its compression. head holds the file's first headSize bytes.
bool IsX86Executable(const std::string &name, const uint8_t *head, size_t headSize);

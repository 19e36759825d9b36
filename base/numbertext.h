// numbertext.h: decimal number texts of UTF-16 units, and the unit-by-unit comparison the
// script's conditions use.
#pragma once

#include <stdint.h>

enum { kNumberTextUnits = 33 };

// Writes value in decimal ("-" for negatives, no leading zeros) into a buffer of
// kNumberTextUnits units.
void WriteDecimal(int value, wchar_t *text);

// Writes value in decimal as an unsigned 32-bit number into kNumberTextUnits units.
void WriteUnsignedDecimal(uint32_t value, wchar_t *text);

// Writes value as eight upper-case hexadecimal digits (no terminator).
void WriteHex8(wchar_t *out, uint32_t value);

// Reads a decimal number: white space (space, 9 to 13) skipped, one optional sign, digits
// up to the first non-digit; no digits give 0. *outOfRange is set when the value does not
// fit in 64 bits.
int64_t ReadDecimal64(const wchar_t *text, bool *outOfRange);

// ReadDecimal64 as a signed 32-bit value; a value beyond that range is clamped to it.
int ReadDecimal32(const wchar_t *text);

// Compares two texts unit by unit as unsigned 16-bit values: <0, 0 or >0.
int CompareUnits(const wchar_t *a, const wchar_t *b);

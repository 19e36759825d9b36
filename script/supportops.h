// supportops.h: the script's own small operations: condition tests, environment and
// file-version imports, and number texts.
#pragma once

#include <stdint.h>

// Modes of TestCondition.
enum {
  kConditionEqual = 0,       // texts equal, letter case matters
  kConditionLess = 1,        // A < B as numbers, or as texts when both read as 0
  kConditionGreater = 2,     // A > B likewise
  kConditionEqualNoCase = 3  // texts equal, A-Z and a-z alike
};

// Evaluates a and b and compares them as mode says; an unknown mode is false.
bool TestCondition(const wchar_t *a, const wchar_t *b, int mode);

// Copies the environment variable environmentName into the variable variableName. True
// when it was found and copied (a defined but empty one sets the variable, gives false).
bool EnvironmentToVariable(const wchar_t *environmentName, const wchar_t *variableName);

// Stores field 0 to 3 (major, minor, build, revision) of path's fixed file version in
// the variable; any other field stores 0. False, and nothing set, when the file has no
// version information.
bool FileVersionToVariable(const wchar_t *path, int field, const wchar_t *variableName);

enum { kNumberTextUnits = 33 };

// Writes value in decimal ("-" for negatives, no leading zeros) into a buffer of
// kNumberTextUnits units.
void WriteDecimal(int value, wchar_t *text);

// Reads a decimal number: white space (space, 9 to 13) skipped, one optional sign, digits
// up to the first non-digit; no digits give 0. *outOfRange is set when the value does not
// fit in 64 bits.
int64_t ReadDecimal64(const wchar_t *text, bool *outOfRange);

// ReadDecimal64 as a signed 32-bit value; a value beyond that range is clamped to it.
int ReadDecimal32(const wchar_t *text);

// Compares two texts unit by unit as unsigned 16-bit values: <0, 0 or >0.
int CompareUnits(const wchar_t *a, const wchar_t *b);

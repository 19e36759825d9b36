// datafile.h: reading the library's data files (language texts, per-file rules) into
// UTF-16, and walking their lines.
#pragma once

#include <windows.h>

#include "text.h"

// The largest data file or document the library reads into memory.
enum { kMaxDataFileBytes = kCoreDataFileBytes };

// Reads the whole file into a heap block (*bytes, released with free; never null on
// success, even for an empty file). Returns 0 or a Win32 error code.
DWORD ReadFileBytes(const TextUnit *path, char **bytes, int *size);

// Decodes a data file: UTF-16 LE after its byte order mark, UTF-8 after its mark or when
// the bytes are valid UTF-8 (plain ASCII is), otherwise the ANSI code page codePage, so
// that an older file in a language's own code page still reads. The marks are dropped.
// Returns false when memory runs out.
bool DecodeDataFile(const char *bytes, int size, UINT codePage, Text *out);

// Steps through the lines of text: CR LF, LF and a lone CR all end a line. Returns false
// after the last line; *position starts at 0.
bool NextLine(const TextUnit *text, int length, int *position, const TextUnit **line,
              int *lineLength);

// workfolder.h: the uniquely named work folder under the temporary folder, and the
// removal of a folder tree at shutdown.
#pragma once

#include <windows.h>

// Source of tick counts for the folder name; GetTickCount in the product, a fixed
// sequence in tests.
typedef DWORD(WINAPI *TickCountFunction)(void);

enum { kWorkFolderAttempts = 100 };

// workPath holds the temporary folder (ending in a backslash) and *length its length.
// Creates "qv" + eight hex digits there and appends the name and a backslash; *length
// then covers it. capacity is the buffer's size in units. Returns true on success.
bool CreateWorkFolder(wchar_t *workPath, size_t capacity, size_t *length, TickCountFunction ticks);

// Removes the folder named by path (ending in a backslash) with everything in it. path
// is a writable buffer of capacity units, used to build the contents' paths and left as
// it was found. Returns 0, or the first error met (the rest stays on disk).
int RemoveFolderTree(wchar_t *path, size_t capacity);

// Writes value as eight upper-case hexadecimal digits (no terminator).
void WriteHex8(wchar_t *out, DWORD value);

// linkcheck.h: the links (junctions, symbolic links, mount points) that stand in the
// package's own folder before a run. Nothing is written through one: the chosen folder
// and its parents are the user's choice and may be links, the package's folder and
// everything below it may not.
#pragma once

#include <stddef.h>
#include <windows.h>

// True when folder (a whole path without a trailing backslash, in a buffer of capacity
// units) or a folder anywhere below it is a link; folder then names the first link
// found. Links are not walked. A folder that does not exist holds none.
bool FindFolderLink(wchar_t *folder, size_t capacity);

// Writes where link points into target (capacity units): the path the system resolves
// it to, else "?" (a link that leads nowhere).
void DescribeLinkTarget(const wchar_t *link, wchar_t *target, size_t capacity);

// The whole path of the file or folder that handle has open, in its plain form (no
// "\\?\"), into path (capacity units). False where the system cannot tell.
bool FinalPathOfHandle(HANDLE handle, wchar_t *path, size_t capacity);

// True when the file open as handle is the one at expected below the package folder,
// whose own resolved path is finalFolder (from FinalPathOfHandle; empty: cannot be told,
// true). A folder link swapped in along the way resolves elsewhere and gives false.
bool HandleLiesAt(HANDLE handle, const wchar_t *finalFolder, const wchar_t *relative);

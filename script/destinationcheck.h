// destinationcheck.h: the destination folder, made whole and checked before anything is
// extracted into it, wherever it came from (the page, /d, the package's default).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

enum {
  kDestinationOk = 0,
  kDestinationInvalid,    // a character or a part that Windows refuses in a file name
  kDestinationNoDrive,    // the drive does not exist
  kDestinationTooLong,    // the whole path does not leave room for the payload's names
  kDestinationNotFolder,  // a file stands where the folder or one of its parents would be
  kDestinationNotCreated, // the system refused to create it (the reason in *error)
  kDestinationNoRoom,     // its drive has less free space than the payload takes
  kDestinationLink        // it, or a folder in it, is a link (AcceptDestination only)
};

// The free space for the caller on the drive of folder (or of its nearest parent that
// exists); false where the system cannot say (a share that does not tell, say).
bool FindFreeSpace(const wchar_t *folder, uint64_t *bytes);

// The longest destination taken, in units: what the page's edit box holds, which leaves
// more than a whole entry name of room in the worker's 782-unit paths.
enum { kDestinationUnits = 519 };

// Makes folder a whole path in full (capacity units): a relative folder is taken from
// start, the directory the package was started from ("\x" from its drive's root; "X:x"
// from the root of drive X); "." and ".." parts are resolved and "/" becomes "\". Returns
// false when the result does not fit.
bool ResolveDestination(const wchar_t *folder, const wchar_t *start, wchar_t *full, size_t capacity);

// True when a part of folder as given ends with a dot or a blank (not "." or ".."), which
// the system would drop when it makes the path whole: "x.\\y" would become "x\\y".
bool HasDroppedEnding(const wchar_t *folder);

// Resolves folder as above (refused as invalid when HasDroppedEnding), checks the result,
// checks that its drive has required bytes free (0: no check; a drive that does not say
// passes) and creates it. Returns kDestinationOk or the reason it cannot be used, having
// created nothing then; *error gets the system's code for kDestinationNotCreated.
int CheckDestination(const wchar_t *folder, const wchar_t *start, uint64_t required, wchar_t *full, size_t capacity,
                     DWORD *error);

// Checks folder from start, the directory the package was started from, as above. A
// folder that can be used is
// stored, whole, as the literal value of variable; a refused one gets one message:
// "#destrefused", the folder as given, the reason (with the system's own text for a
// folder that could not be created), owner may be null. A folder that is a link, or holds
// one anywhere below it, is refused as kDestinationLink, its message naming the link and
// where it points. Returns the check's result.
int AcceptDestination(HWND owner, const wchar_t *folder, const wchar_t *start, uint64_t required,
                      const wchar_t *caption, const wchar_t *variable);

// Publishes QVSPACENEED and QVSPACEFREE, megabytes in the user's format, for required
// bytes and the free space on folder's drive; false (QVSPACEFREE empty) where the
// system cannot say how much is free.
bool PublishSpace(const wchar_t *folder, uint64_t required, uint64_t *free);

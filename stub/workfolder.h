// workfolder.h: the work folder under the temporary folder, named at random and open to
// its owner only, and the removal of a folder tree at shutdown.
#pragma once

#include <windows.h>

// Source of random bytes for the folder name: advapi32's RtlGenRandom in the product, a
// scripted sequence in tests. Returns FALSE when it has none to give.
typedef BOOLEAN(WINAPI *RandomFunction)(void *buffer, ULONG length);

// RtlGenRandom's exported name; imported (the stub binds it at its first call).
extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(void *buffer, ULONG length);

enum {
  kWorkFolderAttempts = 100,
  // The ACL's header and three ACEs (header and mask) with their SIDs: the user's at its
  // largest (15 sub-authorities), SYSTEM's and the Administrators'.
  kWorkFolderAclBytes = 8 + 3 * 8 + 68 + 12 + 16
};

// The work folder's security: a protected DACL (nothing inherited from the temporary
// folder) that gives full access to the user running the package, SYSTEM and the
// Administrators, and passes the same on to everything created inside.
struct WorkFolderSecurity {
  SECURITY_DESCRIPTOR descriptor;
  union {
    ACL acl;
    BYTE aclBytes[kWorkFolderAclBytes];
  };
};

// Fills security (zeroed by the caller) for the process token's user. False when the
// token cannot be read.
bool BuildWorkFolderSecurity(WorkFolderSecurity *security);

// workPath holds the temporary folder (ending in a backslash) and *length its length.
// Creates "qv" + eight hex digits of random there, with the work folder's security, and
// appends the name and a backslash; *length then covers it. A name that anything holds
// already costs another attempt. capacity is the buffer's size in units. Returns true on
// success.
bool CreateWorkFolder(wchar_t *workPath, size_t capacity, size_t *length, RandomFunction random);

// Removes the folder named by path (ending in a backslash) with everything in it, never
// anything outside: a junction or folder link inside (also one swapped in while the walk
// runs) is removed as a link. path is a writable buffer of capacity units, used to build
// the contents' paths and left as it was found. An item that cannot be removed (a file
// in use) is passed over and the walk goes on; with report, the log gets a line naming
// each such item. Returns 0, or the first error met.
int RemoveFolderTree(wchar_t *path, size_t capacity, bool report);

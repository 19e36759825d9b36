// workfolder.cpp: creating the work folder under a random name with its owner-only
// security, and removing folder trees without ever leaving them.
#include "workfolder.h"

#include "numbertext.h"
#include "pathhelpers.h"
#include "runreport.h"

// The ACL as far as it is fixed: its header, then the ACEs of SYSTEM (S-1-5-18) and of the
// Administrators (S-1-5-32-544), each granting full access (FILE_ALL_ACCESS, 0x1F01FF),
// inherited by the files and folders inside. The user's ACE, alike but for its SID, goes
// after them. The ACL is built by hand: its records are fixed by the system, and the
// advapi32 calls that build one would cost the stub more than these bytes.
enum { kInheritedAce = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE };
static const BYTE kFixedAcl[] = {
    ACL_REVISION, 0, 8 + 20 + 24, 0, 2, 0, 0, 0,                                // revision, size, ACEs
    ACCESS_ALLOWED_ACE_TYPE, kInheritedAce, 20, 0, 0xFF, 0x01, 0x1F, 0x00,      // type, flags, size, mask
    1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,                                        // S-1-5-18
    ACCESS_ALLOWED_ACE_TYPE, kInheritedAce, 24, 0, 0xFF, 0x01, 0x1F, 0x00,
    1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};                        // S-1-5-32-544
static_assert(sizeof kFixedAcl == 8 + 20 + 24, "the ACL's size field");

bool BuildWorkFolderSecurity(WorkFolderSecurity *security) {
  // TOKEN_USER and the SID it points to, which follows it.
  DWORD tokenUser[(sizeof(TOKEN_USER) + 68) / 4];
  HANDLE token;
  // The process's own pseudo handle, as GetCurrentProcess gives it.
  if (!OpenProcessToken((HANDLE)(LONG_PTR)-1, TOKEN_QUERY, &token)) return false;
  DWORD size;
  BOOL read = GetTokenInformation(token, TokenUser, tokenUser, sizeof tokenUser, &size);
  CloseHandle(token);
  const BYTE *user = (const BYTE *)((TOKEN_USER *)tokenUser)->User.Sid;
  if (!read || user[1] > SID_MAX_SUB_AUTHORITIES) return false;

  ACL *acl = &security->acl;
  memcpy(acl, kFixedAcl, sizeof kFixedAcl);
  size_t sidBytes = 8 + 4 * (size_t)user[1]; // revision, count, authority, sub-authorities
  ACCESS_ALLOWED_ACE *ace = (ACCESS_ALLOWED_ACE *)(security->aclBytes + sizeof kFixedAcl);
  memcpy(ace, kFixedAcl + sizeof(ACL), 8);
  ace->Header.AceSize = (WORD)(8 + sidBytes);
  memcpy(&ace->SidStart, user, sidBytes);
  acl->AclSize = (WORD)(sizeof kFixedAcl + 8 + sidBytes);
  acl->AceCount = 3;
  security->descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
  security->descriptor.Control = SE_DACL_PRESENT | SE_DACL_PROTECTED;
  security->descriptor.Dacl = acl;
  return true;
}

bool CreateWorkFolder(wchar_t *workPath, size_t capacity, size_t *length, RandomFunction random) {
  size_t base = *length;
  // "qv", eight digits, a backslash and the terminator.
  if (base + 12 > capacity) return false;
  WorkFolderSecurity security = {};
  if (!BuildWorkFolderSecurity(&security)) return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &security.descriptor, FALSE};

  wchar_t *name = workPath + base;
  for (int attempt = 0; attempt < kWorkFolderAttempts; ++attempt) {
    DWORD value;
    if (!random(&value, sizeof value)) break;
    name[0] = L'q';
    name[1] = L'v';
    WriteHex8(name + 2, value);
    name[10] = 0;
    // CreateDirectoryW makes a new folder or fails: a name already taken by anything (a
    // file, a folder, a link planted to point elsewhere) is never used.
    if (CreateDirectoryW(workPath, &attributes)) {
      name[10] = L'\\';
      name[11] = 0;
      *length = base + 11;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  workPath[base] = 0;
  return false;
}

static bool IsDotEntry(const wchar_t *name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

enum { kFolderKind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT };

// Removes the folder that path names, length units without a trailing backslash (one
// would resolve a link); capacity leaves room for "\*" after it. The folder is walked
// only if it is a plain folder once a handle to it is open: the handle lets no one rename
// or delete it until it is closed, so its name keeps naming it while its contents are
// removed by name, and a folder swapped for a link after it was listed is seen as the
// link. Windows opens a link itself here, and its name's attributes report it; Wine 8
// opens what a folder link points to, but reports the link from its name as well. An item
// that cannot go (a file still in use) is passed over: the rest goes all the same, and
// with report the log names what stayed.
static int RemoveTree(wchar_t *path, size_t length, size_t capacity, bool report) {
  int result = 0;
  HANDLE folder = CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    if ((GetFileAttributesW(path) & kFolderKind) == FILE_ATTRIBUTE_DIRECTORY) {
      path[length] = L'\\';
      path[length + 1] = L'*';
      path[length + 2] = 0;
      WIN32_FIND_DATAW entry;
      // A folder that cannot be listed is left to RemoveDirectoryW, which then fails.
      HANDLE search = FindFirstFileW(path, &entry);
      if (search != INVALID_HANDLE_VALUE) {
        for (;;) {
          if (!IsDotEntry(entry.cFileName)) {
            // A name that would not fit the buffer (with the "\*" a sub-folder's walk
            // needs) is refused rather than cut: cutting could name, and delete, a
            // different item.
            size_t nameLength = TextLength(entry.cFileName);
            size_t end = length + 1 + nameLength;
            int error = 0;
            if (end + 2 >= capacity) {
              error = ERROR_FILENAME_EXCED_RANGE;
              path[length] = 0; // names the folder that holds it
              if (report) ReportLine(L"Not removed: ", path);
            } else {
              for (size_t i = 0; i <= nameLength; ++i) path[length + 1 + i] = entry.cFileName[i];
              if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                error = RemoveTree(path, end, capacity, report);
              } else {
                // A file link goes as the link.
                SetFileAttributesW(path, 0);
                if (!DeleteFileW(path)) {
                  error = (int)GetLastError();
                  if (report) ReportLine(L"Not removed: ", path);
                }
              }
            }
            if (result == 0) result = error;
          }
          path[length] = L'\\';
          path[length + 1] = L'*';
          path[length + 2] = 0;
          if (!FindNextFileW(search, &entry)) {
            DWORD error = GetLastError();
            if (result == 0 && error != ERROR_NO_MORE_FILES) result = (int)error;
            break;
          }
        }
        FindClose(search);
      }
      path[length] = 0;
    }
    CloseHandle(folder);
  }
  // A junction or folder link, or what would not open as a folder, is removed as itself:
  // RemoveDirectoryW never deletes what a link points to. A folder whose contents stayed
  // cannot go; they have been named.
  if (result == 0 && !RemoveDirectoryW(path)) {
    result = (int)GetLastError();
    if (report) ReportLine(L"Not removed: ", path);
  }
  return result;
}

int RemoveFolderTree(wchar_t *path, size_t capacity, bool report) {
  size_t length = TextLength(path);
  if (length == 0 || length + 2 > capacity) return ERROR_FILENAME_EXCED_RANGE;
  path[length - 1] = 0;
  int result = RemoveTree(path, length - 1, capacity, report);
  path[length - 1] = L'\\';
  path[length] = 0; // the walk wrote "*" and names there
  return result;
}

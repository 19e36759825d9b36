// pathhelpers.h: small operations on UTF-16 Windows paths shared by start-up, runtime
// unpacking and payload extraction. None allocates; buffers belong to the caller.
#pragma once

#include <windows.h>

#include "textbuffer.h"
#include "textlimits.h" // kPathUnits, kWholePathUnits

enum {
  // A whole path in the form the system takes at any length: "\\?\UNC\" costs 6 units
  // more than the "\\" it replaces.
  kSystemPathUnits = kWholePathUnits + 8,
  // From this length on a path goes to the system in the \\?\ form: the plain form ends
  // at MAX_PATH, for a folder already at MAX_PATH - 12 (room for an 8.3 name in it).
  kPlainPathLimit = MAX_PATH - 12
};

// The path to hand the system: path itself when it is shorter than kPlainPathLimit or
// neither "X:\..." nor "\\server\share\..." (a \\?\ path, say); else its whole form
// (GetFullPathNameW: "/", "." and ".." resolved, as the plain form would) behind "\\?\"
// or "\\?\UNC\", in buffer (kSystemPathUnits). A long path that cannot be made whole
// is given as it is, and the system refuses it as ever.
const wchar_t *SystemPathForm(const wchar_t *path, wchar_t *buffer);

// True when a directory search for path finds anything (files and folders alike). Both
// take paths of any length up to kWholePathUnits.
bool PathExists(const wchar_t *path);

// True when path names an existing folder.
bool IsFolder(const wchar_t *path);

// Appends one backslash unless the text already ends with one. The buffer must have
// room for one more unit.
void AddTrailingBackslash(wchar_t *path);

// The text after the last backslash; without one, after the last slash; without either,
// after the last colon; else the whole text.
const wchar_t *FileNamePart(const wchar_t *path);

// Ends the text at its last backslash (removed); without one, at its last slash
// (removed); without either, right after its last colon; else the text becomes empty.
void StripFileName(wchar_t *path);

// Creates every missing folder along path (up to kWholePathUnits - 2 units, each folder
// in its system form). Returns 0 when every prefix was newly created, else the error of
// the last creation that failed (183 when all existed; 206 for a path too long).
// Each folder it creates is reported to the folder-created hook, when one is set.
int CreateFolderPath(const wchar_t *path);

// Told of each folder CreateFolderPath creates (with its trailing backslash). The package
// script sets it when its uninstall log wants created folders; null reports nothing.
typedef void (*FolderCreatedFunction)(const wchar_t *folder);
void SetFolderCreatedHook(FolderCreatedFunction hook);

// destinationcheck.cpp: ResolveDestination, CheckDestination, ShowDestinationRefusal.
#include "destinationcheck.h"

#include "corebinding.h"
#include "entryname.h"
#include "pathhelpers.h"
#include "refusalbox.h"

static bool IsSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

bool ResolveDestination(const wchar_t *folder, const wchar_t *start, wchar_t *full, size_t capacity) {
  wchar_t composed[kWholePathUnits];
  bool fits;
  if (IsSeparator(folder[0]) && IsSeparator(folder[1])) {
    fits = CopyText(composed, kWholePathUnits, folder); // a share, or a \\?\ path
  } else if (IsSeparator(folder[0])) {
    wchar_t drive[3] = {start[0], start[1], 0};
    fits = CopyText(composed, kWholePathUnits, drive) && AppendText(composed, kWholePathUnits, folder);
  } else if (folder[0] != 0 && folder[1] == L':') {
    // "X:name" would depend on a per-drive directory the package cannot see: the root.
    wchar_t root[4] = {folder[0], L':', L'\\', 0};
    fits = CopyText(composed, kWholePathUnits, root) && AppendText(composed, kWholePathUnits, folder + 2);
  } else {
    fits = CopyText(composed, kWholePathUnits, start);
    if (fits) AddTrailingBackslash(composed);
    fits = fits && AppendText(composed, kWholePathUnits, folder);
  }
  if (!fits) return false;
  DWORD length = GetFullPathNameW(composed, (DWORD)capacity, full, nullptr);
  if (length == 0 || length >= capacity) return false;
  // No trailing backslash, but for a root.
  if (length > 3 && full[length - 1] == L'\\') full[length - 1] = 0;
  return true;
}

// Where the folders begin: behind "X:\", "\\server\share\" or "\\?\X:\"; 0 for none.
static size_t RootLength(const wchar_t *full) {
  size_t at = 0;
  // "\\.\": the system took a part for a device ("C:\x\con" is the console).
  if (full[0] == L'\\' && full[1] == L'\\' && full[2] == L'.' && full[3] == L'\\') return 0;
  if (full[0] == L'\\' && full[1] == L'\\' && full[2] == L'?' && full[3] == L'\\') at = 4;
  if (full[at] != L'\\') return full[at + 1] == L':' && full[at + 2] == L'\\' ? at + 3 : at;
  // A share: two parts behind the double backslash.
  at = 2;
  for (int parts = 0; parts < 2 && full[at] != 0; ++parts) {
    while (full[at] != 0 && full[at] != L'\\') ++at;
    if (full[at] == L'\\') ++at;
  }
  return at;
}

// Every folder part by the entry-name rule: no reserved characters, no device names, no
// trailing dot or blank, no part longer than Windows allows.
static int CheckParts(const wchar_t *parts) {
  wchar_t part[kEntryNamePartUnits + 2];
  while (*parts != 0) {
    size_t length = 0;
    while (parts[length] != 0 && parts[length] != L'\\') ++length;
    if (length > kEntryNamePartUnits) return kDestinationTooLong;
    for (size_t i = 0; i < length; ++i) part[i] = parts[i];
    part[length] = 0;
    if (length > 0 && CheckEntryName((const char16_t *)part) != kEntryNameOk) return kDestinationInvalid;
    parts += length;
    if (*parts == L'\\') ++parts;
  }
  return kDestinationOk;
}

int CheckDestination(const wchar_t *folder, const wchar_t *start, wchar_t *full, size_t capacity, DWORD *error) {
  *error = 0;
  if (!ResolveDestination(folder, start, full, capacity) || TextLength(full) > kDestinationUnits)
    return kDestinationTooLong;
  size_t root = RootLength(full);
  if (root == 0) return kDestinationInvalid;
  int result = CheckParts(full + root);
  if (result != kDestinationOk) return result;
  if (full[root - 2] == L':') {
    wchar_t drive[4] = {full[root - 3], L':', L'\\', 0};
    if (GetDriveTypeW(drive) == DRIVE_NO_ROOT_DIR) return kDestinationNoDrive;
  }
  if (IsFolder(full)) return kDestinationOk;
  int created = CreateFolderPath(full);
  if (IsFolder(full)) return kDestinationOk;
  // A file in the way, here or at a parent, or a refusal of the system's own.
  wchar_t parent[kWholePathUnits];
  CopyText(parent, kWholePathUnits, full);
  while (TextLength(parent) > root) {
    if (PathExists(parent) && !IsFolder(parent)) return kDestinationNotFolder;
    StripFileName(parent);
  }
  *error = created != 0 ? (DWORD)created : ERROR_PATH_NOT_FOUND;
  return kDestinationNotCreated;
}

static void ShowDestinationRefusal(HWND owner, const wchar_t *folder, int result, DWORD error,
                                   const wchar_t *caption) {
  static const wchar_t *const kReasons[] = {L"", L"#destinvalid", L"#destnodrive", L"#desttoolong",
                                            L"#destnotfolder", L"#errordestfolder"};
  ShowRefusal(owner, L"#destrefused", folder, kReasons[result], result == kDestinationNotCreated ? error : 0,
              caption);
}

int AcceptDestination(HWND owner, const wchar_t *folder, const wchar_t *start, const wchar_t *caption,
                      const wchar_t *variable) {
  wchar_t whole[kWholePathUnits];
  DWORD error = 0;
  int result = CheckDestination(folder, start, whole, kWholePathUnits, &error);
  if (result == kDestinationOk)
    SetVarLiteral(variable, whole);
  else
    ShowDestinationRefusal(owner, folder, result, error, caption);
  return result;
}

// destinationcheck.cpp: ResolveDestination, CheckDestination, ShowDestinationRefusal.
#include "destinationcheck.h"

#include "corebinding.h"
#include "entryname.h"
#include "linkcheck.h"
#include "localformat.h"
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

bool HasDroppedEnding(const wchar_t *folder) {
  const wchar_t *part = folder;
  for (const wchar_t *c = folder;; ++c) {
    if (*c == 0 || IsSeparator(*c)) {
      size_t length = (size_t)(c - part);
      bool dots = (length == 1 && part[0] == L'.') || (length == 2 && part[0] == L'.' && part[1] == L'.');
      if (length > 0 && !dots && (c[-1] == L'.' || c[-1] == L' ')) return true;
      if (*c == 0) return false;
      part = c + 1;
    }
  }
}

bool FindFreeSpace(const wchar_t *folder, uint64_t *bytes) {
  wchar_t existing[kWholePathUnits];
  if (!CopyText(existing, kWholePathUnits, folder)) return false;
  // The folder may not exist yet: its nearest parent that does is on the same drive.
  while (existing[0] != 0 && !IsFolder(existing)) {
    size_t before = TextLength(existing);
    StripFileName(existing);
    if (TextLength(existing) >= before) return false;
  }
  if (existing[0] == 0) return false;
  AddTrailingBackslash(existing);
  wchar_t form[kSystemPathUnits];
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(SystemPathForm(existing, form), &available, nullptr, nullptr)) return false;
  *bytes = available.QuadPart;
  return true;
}

int CheckDestination(const wchar_t *folder, const wchar_t *start, uint64_t required, wchar_t *full, size_t capacity,
                     DWORD *error) {
  *error = 0;
  if (HasDroppedEnding(folder)) return kDestinationInvalid;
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
  // Before anything is created: a payload that does not fit would fill the drive and
  // fail with files left behind.
  uint64_t free = 0;
  if (required != 0 && FindFreeSpace(full, &free) && free < required) return kDestinationNoRoom;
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
  static const wchar_t *const kReasons[] = {L"",           L"#destinvalid",     L"#destnodrive",
                                            L"#desttoolong", L"#destnotfolder",   L"#errordestfolder",
                                            L"#destnoroom"};
  ShowRefusal(owner, L"#destrefused", folder, kReasons[result], result == kDestinationNotCreated ? error : 0,
              caption);
}

// The one message for a link in the package's folder: the folder as given, then the
// link and where it points, as they are (never evaluated).
static void ShowLinkRefusal(HWND owner, const wchar_t *folder, const wchar_t *link, const wchar_t *caption) {
  enum { kSubjectUnits = 4 * kWholePathUnits };
  wchar_t subject[kSubjectUnits], target[kWholePathUnits];
  DescribeLinkTarget(link, target, kWholePathUnits);
  CopyText(subject, kSubjectUnits, folder);
  AppendText(subject, kSubjectUnits, L"\r\n\r\n");
  AppendText(subject, kSubjectUnits, EvalVar(L"#destlink"));
  AppendText(subject, kSubjectUnits, L"\r\n");
  AppendText(subject, kSubjectUnits, link);
  AppendText(subject, kSubjectUnits, L" -> ");
  AppendText(subject, kSubjectUnits, target);
  ShowRefusal(owner, L"#destrefused", subject, L"", 0, caption);
}

// Megabytes with one decimal, rounded up (what is needed) or down (what is free).
static void PublishMegabytes(const wchar_t *variable, uint64_t bytes, bool up) {
  const uint64_t megabyte = 1024 * 1024;
  wchar_t text[48];
  FormatLocalNumber(up ? (bytes * 10 + megabyte - 1) / megabyte : bytes * 10 / megabyte, 1, text, 48);
  SetVarLiteral(variable, text);
}

bool PublishSpace(const wchar_t *folder, uint64_t required, uint64_t *free) {
  PublishMegabytes(L"QVSPACENEED", required, true);
  bool known = FindFreeSpace(folder, free);
  if (known)
    PublishMegabytes(L"QVSPACEFREE", *free, false);
  else
    SetVar(L"QVSPACEFREE", L"");
  return known;
}

int AcceptDestination(HWND owner, const wchar_t *folder, const wchar_t *start, uint64_t required,
                      const wchar_t *caption, const wchar_t *variable) {
  wchar_t whole[kWholePathUnits], link[kWholePathUnits];
  DWORD error = 0;
  int result = CheckDestination(folder, start, required, whole, kWholePathUnits, &error);
  // The folder that holds the package's files, and every folder below it that exists
  // already: a link there would take the files elsewhere, as an attacker who made it
  // wishes (a junction in a shared folder an elevated run writes into).
  if (result == kDestinationOk && CopyText(link, kWholePathUnits, whole) && FindFolderLink(link, kWholePathUnits)) {
    ShowLinkRefusal(owner, folder, link, caption);
    return kDestinationLink;
  }
  uint64_t free = 0;
  if (result == kDestinationNoRoom) PublishSpace(whole, required, &free); // named by the message
  if (result == kDestinationOk)
    SetVarLiteral(variable, whole);
  else
    ShowDestinationRefusal(owner, folder, result, error, caption);
  return result;
}

// startvars.cpp: the variables InitSFX provides: the command line and the user's and the
// system's folders.
#include "library.h"

#include <shellapi.h>
#include <shlobj.h>
#include <stdlib.h>

// The arguments and folders are data, not templates: they are stored literal, so that no
// "%" or "#" in them is ever evaluated, also where a value made of them is evaluated again.
static void StoreLiteral(const wchar_t *name, const wchar_t *value, int length) {
  StoreLiteralVariable(name, value, length);
}

// PARAMS is the command line after the program name, as typed (quotes kept), without the
// blanks around it. The program name ends where the system's own rule ends it: at the
// closing quote when it starts with one, else at the first blank.
static void SetParams(const wchar_t *commandLine) {
  const wchar_t *p = commandLine;
  if (*p == L'"') {
    p++;
    while (*p != 0 && *p != L'"') p++;
    if (*p == L'"') p++;
  } else {
    while (*p != 0 && *p != L' ' && *p != L'\t') p++;
  }
  while (*p == L' ' || *p == L'\t') p++;
  int length = StringLength(p);
  while (length > 0 && (p[length - 1] == L' ' || p[length - 1] == L'\t')) length--;
  StoreLiteral(L"PARAMS", p, length);
}

// PARAM1, PARAM2, ...: each argument, unquoted by the system's rules (CommandLineToArgvW).
// PARAM1 to PARAM9 are always set, empty when absent, so that a test for an empty
// argument works; further arguments are set as far as there are any.
void SetCommandLineVariables(const wchar_t *commandLine) {
  SetParams(commandLine);
  int count = 0;
  // With an empty text CommandLineToArgvW would report this module's path instead.
  wchar_t **arguments = commandLine[0] != 0 ? CommandLineToArgvW(commandLine, &count) : nullptr;
  if (arguments == nullptr) count = 0;
  int last = count - 1 > 9 ? count - 1 : 9;
  for (int n = 1; n <= last; n++) {
    wchar_t name[16] = L"PARAM";
    wchar_t digits[12];
    _itow(n, digits, 10);
    int length = 5;
    for (int k = 0; digits[k] != 0; k++) name[length++] = digits[k];
    name[length] = 0;
    const wchar_t *value = n < count ? arguments[n] : L"";
    StoreLiteral(name, value, StringLength(value));
  }
  if (arguments != nullptr) LocalFree(arguments);
}

// Stores a folder without its trailing backslash, so that "%NAME%\sub" reads right; a
// folder the system cannot tell is stored empty rather than left as a reference, which
// would otherwise become a folder name of its own.
static void StoreFolder(const wchar_t *name, const wchar_t *folder) {
  int length = StringLength(folder);
  while (length > 0 && folder[length - 1] == L'\\') length--;
  StoreLiteral(name, folder, length);
}

struct ShellFolder {
  const wchar_t *name;
  int csidl;
};

// The folders of the current user and of the machine that a package may name. In a
// 32-bit process on 64-bit Windows PROGRAMFILESDIR is the 32-bit program folder.
static const ShellFolder kShellFolders[] = {
    {L"MYDOCDIR", CSIDL_PERSONAL},
    {L"DESKTOPDIR", CSIDL_DESKTOPDIRECTORY},
    {L"APPDATADIR", CSIDL_APPDATA},
    {L"LOCALAPPDATADIR", CSIDL_LOCAL_APPDATA},
    {L"COMMONAPPDATADIR", CSIDL_COMMON_APPDATA},
    {L"PROGRAMFILESDIR", CSIDL_PROGRAM_FILES},
    {L"COMMONFILESDIR", CSIDL_PROGRAM_FILES_COMMON},
    {L"WINDIR", CSIDL_WINDOWS},
    {L"SYSDIR", CSIDL_SYSTEM},
};

void SetFolderVariables() {
  wchar_t folder[MAX_PATH + 1];
  for (const ShellFolder &shell : kShellFolders) {
    folder[0] = 0;
    if (SHGetFolderPathW(nullptr, shell.csidl, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
      folder[0] = 0;
    StoreFolder(shell.name, folder);
  }
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) folder[0] = 0;
  StoreFolder(L"TEMPDIR", folder);
}

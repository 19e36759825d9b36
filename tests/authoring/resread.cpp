// resread.cpp: prints what Windows itself reads from a package's resources: the strings
// 0 to 11 (LoadStringW, into 260 units as the stub loads 0 to 7, 782 for the launch
// settings), the version block (GetFileVersionInfoW, VerQueryValueW), the
// manifest (FindResourceW) and the icon group MAINICON with its images, each image
// turned into an icon by the system. One line per fact, UTF-8, backslashes and line
// breaks escaped; exit code 0, or 1 when the package cannot be loaded.
#include <windows.h>

#include <stdio.h>

#include <string>

// Writes one fact as one output line. Backslashes are doubled along with the line-break escapes,
// so the text stays unambiguous: a real line feed prints as \n, while a backslash followed by the
// letter n prints as \\n.
static void Put(const std::wstring &line) {
  std::wstring escaped;
  for (wchar_t c : line) {
    if (c == L'\\') escaped += L"\\\\";
    else if (c == L'\n') escaped += L"\\n";
    else if (c == L'\r') escaped += L"\\r";
    else escaped += c;
  }
  escaped += L"\n";
  // The first call only measures. The explicit length keeps the terminator out of the count, and
  // the newline added above means the size is never zero for valid input.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, escaped.c_str(), (int)escaped.size(), nullptr, 0, nullptr, nullptr);
  std::string utf8((size_t)bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, escaped.c_str(), (int)escaped.size(), &utf8[0], bytes, nullptr, nullptr);
  DWORD written = 0;
  // Written as raw bytes, past the C runtime's streams, so that no text mode turns the final line
  // feed into a carriage return and line feed.
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), (DWORD)utf8.size(), &written, nullptr);
}

static std::wstring Number(unsigned value) { return std::to_wstring(value); }

// A string that is absent gives length 0, and the zeroed buffer then prints as empty text. A
// string too long for its buffer is cut: with 260 units at most 259 are reported.
static void PutStrings(HMODULE module) {
  for (UINT id = 0; id < 12; ++id) {
    wchar_t text[782] = {};
    int length = LoadStringW(module, id, text, id < 8 ? 260 : 782);
    Put(L"string " + Number(id) + L" " + Number((unsigned)length) + L" " + text);
  }
}

static void PutVersion(const wchar_t *path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) {
    Put(L"version none");
    return;
  }
  // VerQueryValueW hands back pointers into this block, so it has to outlive every query below and
  // nothing it returns is freed.
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(path, 0, size, &block[0])) {
    Put(L"version unreadable");
    return;
  }
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  // The root block packs each version into two DWORDs, high word first: 0x00010002 and 0x00030004
  // print as 1.2.3.4.
  if (VerQueryValueW(&block[0], L"\\", (void **)&fixed, &length) && fixed) {
    Put(L"fixed " + Number(HIWORD(fixed->dwFileVersionMS)) + L"." + Number(LOWORD(fixed->dwFileVersionMS)) + L"." +
        Number(HIWORD(fixed->dwFileVersionLS)) + L"." + Number(LOWORD(fixed->dwFileVersionLS)) + L" " +
        Number(HIWORD(fixed->dwProductVersionMS)) + L"." + Number(LOWORD(fixed->dwProductVersionMS)) + L"." +
        Number(HIWORD(fixed->dwProductVersionLS)) + L"." + Number(LOWORD(fixed->dwProductVersionLS)) + L" " +
        Number(fixed->dwFileOS) + L" " + Number(fixed->dwFileType));
  }
  WORD *translation = nullptr;
  // The length here counts bytes: 4 is one pair of language and code page. Further pairs are not
  // printed.
  if (VerQueryValueW(&block[0], L"\\VarFileInfo\\Translation", (void **)&translation, &length) && length >= 4)
    Put(L"translation " + Number(translation[0]) + L" " + Number(translation[1]));
  const wchar_t *keys[] = {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                           L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion"};
  for (const wchar_t *key : keys) {
    wchar_t *value = nullptr;
    // Only the table for language 0000 and code page 04b0 (1200, Unicode) is asked, whatever the
    // translation above says; values stored under another table print as missing.
    std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    if (VerQueryValueW(&block[0], query.c_str(), (void **)&value, &length) && value)
      Put(std::wstring(L"value ") + key + L" " + value);
    else
      Put(std::wstring(L"value ") + key + L" (missing)");
  }
}

static void PutManifest(HMODULE module) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const char *data = loaded ? (const char *)LockResource(loaded) : nullptr;
  if (!data) {
    Put(L"manifest none");
    return;
  }
  // Resource data carries no terminator of its own, so the length must come from SizeofResource.
  std::string text(data, SizeofResource(module, found));
  Put(L"manifest " + std::wstring(text.begin(), text.end()));
}

#pragma pack(push, 2)
// One 14-byte record of an icon group resource. Without the packing the compiler would round the
// size up to 16.
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

static void PutIcons(HMODULE module) {
  HRSRC found = FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const BYTE *group = loaded ? (const BYTE *)LockResource(loaded) : nullptr;
  if (!group) {
    Put(L"icongroup none");
    return;
  }
  // The group starts with three WORDs, the count being the third; the entries follow at offset 6,
  // so the second one starts at 20.
  WORD count = *(const WORD *)(group + 4);
  Put(L"icongroup " + Number(count) + L" best16 " +
      Number((unsigned)LookupIconIdFromDirectoryEx((PBYTE)group, TRUE, 16, 16, LR_DEFAULTCOLOR)) + L" best256 " +
      Number((unsigned)LookupIconIdFromDirectoryEx((PBYTE)group, TRUE, 256, 256, LR_DEFAULTCOLOR)));
  for (WORD i = 0; i < count; ++i) {
    const GroupEntry *entry = (const GroupEntry *)(group + 6 + 14 * i);
    HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entry->id), MAKEINTRESOURCEW(3));
    HGLOBAL imageData = image ? LoadResource(module, image) : nullptr;
    BYTE *bits = imageData ? (BYTE *)LockResource(imageData) : nullptr;
    DWORD size = image ? SizeofResource(module, image) : 0;
    HICON icon = bits ? CreateIconFromResourceEx(bits, size, TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR) : nullptr;
    // The size the group claims is printed beside the resource's real size, so a mismatch shows. A
    // width or height of 0 stands for 256. The last field is 1 when the system could build an icon
    // from the image.
    Put(L"icon " + Number(entry->id) + L" " + Number(entry->width) + L" " + Number(entry->height) + L" " +
        Number(entry->bitCount) + L" " + Number(entry->bytes) + L" " + Number(size) + L" " + (icon ? L"1" : L"0"));
    if (icon) DestroyIcon(icon);
  }
}

// Wrong usage returns 2, apart from the 1 of a package that cannot be loaded. Missing resources
// are reported as lines and leave the exit code at 0.
int wmain(int argc, wchar_t **argv) {
  if (argc != 2) {
    Put(L"usage: resread PACKAGE");
    return 2;
  }
  // Mapped as an image: the loader checks the section table and SizeOfImage on the way.
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    Put(L"load failed " + Number(GetLastError()));
    return 1;
  }
  PutStrings(module);
  PutVersion(argv[1]);
  PutManifest(module);
  PutIcons(module);
  FreeLibrary(module);
  return 0;
}

// winshim.cpp: the Win32 calls of the fuzz shim, over one in-memory file. Code pages
// other than UTF-8 are read as Latin-1: a fuzz target needs a decoding, not the system's.
#include <windows.h>

#include <string.h>

#include "winshim.h"

namespace {

// Borrowed, not copied: the bytes must stay valid for as long as the parsers read.
const uint8_t *g_bytes;
size_t g_size;
// 0 or 1, since a second open is refused. The fuzz targets check for 0 after a load to catch a
// handle left open.
int g_open;
DWORD g_lastError;

struct ShimFile {
  size_t position;
};

ShimFile g_file; // one file at a time is all the parsers open

} // namespace

void ShimSetFile(const uint8_t *bytes, size_t size) {
  g_bytes = bytes;
  g_size = size;
}

int ShimOpenHandles(void) { return g_open; }

extern "C" {

// The name is ignored. Opening rewinds the file, so successive loads each read from the start.
HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, void *, DWORD, DWORD, HANDLE) {
  if (g_open != 0 || g_bytes == nullptr) {
    g_lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  g_open++;
  g_file.position = 0;
  return &g_file;
}

BOOL ReadFile(HANDLE file, void *buffer, DWORD size, DWORD *done, void *) {
  if (file != &g_file || g_open == 0) return FALSE;
  // A position at or past the end leaves 0 bytes, and the read still succeeds, as on Windows. With
  // 10 bytes, position 8 and a request for 16, it delivers 2.
  size_t left = g_file.position < g_size ? g_size - g_file.position : 0;
  size_t count = size < left ? size : left;
  if (count != 0) memcpy(buffer, g_bytes + g_file.position, count);
  g_file.position += count;
  *done = (DWORD)count;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER *position, DWORD method) {
  if (file != &g_file || g_open == 0 || method != FILE_BEGIN || distance.QuadPart < 0) return FALSE;
  // May lie beyond the end; ReadFile then delivers nothing.
  g_file.position = (size_t)distance.QuadPart;
  if (position != nullptr) position->QuadPart = distance.QuadPart;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER *size) {
  if (file != &g_file || g_open == 0) return FALSE;
  size->QuadPart = (LONGLONG)g_size;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle != &g_file || g_open == 0) return FALSE;
  g_open--;
  return TRUE;
}

DWORD GetLastError(void) { return g_lastError; }

// UTF-8 as Windows decodes it: a sequence that is not valid becomes U+FFFD.
static int DecodeUtf8(const uint8_t *bytes, int size, WCHAR *wide, int units) {
  int count = 0;
  // Counts units even without a buffer, so one walk serves both to measure and to write.
  auto put = [&](uint32_t unit) {
    if (wide != nullptr && count < units) wide[count] = (WCHAR)unit;
    count++;
  };
  for (int i = 0; i < size;) {
    uint8_t lead = bytes[i];
    // Number of continuation bytes, or -1 for a byte that cannot lead: 80 to BF, C0 and C1
    // (overlong forms only), and F5 upwards (beyond U+10FFFF).
    int follow = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                 : lead >= 0xF0 && lead <= 0xF4 ? 3 : -1;
    uint32_t code = follow == 0 ? lead : follow == 1 ? lead & 0x1F : follow == 2 ? lead & 0x0F : lead & 0x07;
    bool valid = follow >= 0;
    for (int k = 1; valid && k <= follow; k++) {
      if (i + k >= size || (bytes[i + k] & 0xC0) != 0x80) valid = false;
      else code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms and encoded surrogates are refused too. Only one byte is skipped, so the
    // following ones are judged afresh: E0 80 80 gives three U+FFFD.
    if (!valid || (follow == 2 && code < 0x800) || (follow == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      put(0xFFFD);
      i++;
      continue;
    }
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
    i += follow + 1;
  }
  return count;
}

// The size must be explicit: a negative one gives 0 here. A null buffer asks for the units needed,
// and a buffer that is too small is left unwritten.
int MultiByteToWideChar(UINT codePage, DWORD, const char *bytes, int size, WCHAR *wide, int units) {
  if (size < 0 || (wide != nullptr && units <= 0)) return 0;
  const uint8_t *u = (const uint8_t *)bytes;
  int needed = codePage == CP_UTF8 ? DecodeUtf8(u, size, nullptr, 0) : size;
  if (wide == nullptr) return needed;
  if (needed > units) return 0; // as Windows: ERROR_INSUFFICIENT_BUFFER
  if (codePage == CP_UTF8) return DecodeUtf8(u, size, wide, units);
  for (int i = 0; i < size; i++) wide[i] = u[i];
  return size;
}

int GetLocaleInfoW(LCID locale, LCTYPE, LPWSTR data, int units) {
  // Only the language half of the locale is compared. The number is written as a DWORD, which
  // fills two 16-bit units, hence the minimum and the result of 2.
  if ((locale & 0xFFFF) != 1033 || units < 2) return 0;
  *(DWORD *)data = 1252;
  return 2;
}

// Folds ASCII letters only; other letters compare by their exact unit.
static WCHAR Fold(WCHAR unit) { return unit >= L'a' && unit <= L'z' ? (WCHAR)(unit - 32) : unit; }

// A negative length means the text is terminated. If one text begins with the other, the shorter
// sorts first: "ab" is less than "abc".
int CompareStringOrdinal(LPCWSTR a, int aLength, LPCWSTR b, int bLength, BOOL ignoreCase) {
  if (aLength < 0) for (aLength = 0; a[aLength] != 0; aLength++) {}
  if (bLength < 0) for (bLength = 0; b[bLength] != 0; bLength++) {}
  for (int i = 0; i < aLength && i < bLength; i++) {
    WCHAR x = ignoreCase ? Fold(a[i]) : a[i], y = ignoreCase ? Fold(b[i]) : b[i];
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  return aLength == bLength ? CSTR_EQUAL : aLength < bLength ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
  for (DWORD i = 0; i < length; i++) text[i] = Fold(text[i]);
  return length;
}

// The sections only count entries and never block, so they give no exclusion between threads.
void InitializeCriticalSection(CRITICAL_SECTION *section) { section->entered = 0; }
void EnterCriticalSection(CRITICAL_SECTION *section) { section->entered++; }
void LeaveCriticalSection(CRITICAL_SECTION *section) { section->entered--; }
}

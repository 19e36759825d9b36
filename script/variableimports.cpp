// variableimports.cpp: environment and file-version imports into variables.
#include "variableimports.h"

#include "corebinding.h"
#include "numbertext.h"

// Brings two kinds of outside value, an environment variable's text and one part of a file's
// version number, into script variables through SetVar. The two routines share no state. Each
// works in a temporary memory block that is released before it returns, and its bool result tells
// the caller whether a value was stored.
enum { kEnvironmentUnits = 4096 };

bool EnvironmentToVariable(const wchar_t *environmentName, const wchar_t *variableName) {
  HANDLE heap = GetProcessHeap();
  DWORD capacity = kEnvironmentUnits;
  wchar_t *value = (wchar_t *)HeapAlloc(heap, 0, capacity * sizeof(wchar_t));
  if (value == nullptr) return false;

  bool copied = false;
  DWORD length = GetEnvironmentVariableW(environmentName, value, capacity);
  if (length > capacity) {
    // Too long for the first buffer: the call reported the units it needs.
    wchar_t *larger = (wchar_t *)HeapReAlloc(heap, 0, value, length * sizeof(wchar_t));
    if (larger != nullptr) {
      value = larger;
      capacity = length;
      length = GetEnvironmentVariableW(environmentName, value, capacity);
      if (length != 0 && length < capacity) {
        SetVarLiteral(variableName, value);
        copied = true;
      }
    }
  } else if (length == 0) {
    if (GetLastError() != ERROR_ENVVAR_NOT_FOUND) SetVarLiteral(variableName, L"");
  } else {
    SetVarLiteral(variableName, value);
    copied = true;
  }
  HeapFree(heap, 0, value);
  return copied;
}

typedef DWORD(WINAPI *GetFileVersionInfoSizeFunction)(const wchar_t *, DWORD *);
typedef BOOL(WINAPI *GetFileVersionInfoFunction)(const wchar_t *, DWORD, DWORD, void *);
typedef BOOL(WINAPI *VerQueryValueFunction)(const void *, const wchar_t *, void **, UINT *);

bool FileVersionToVariable(const wchar_t *path, int field, const wchar_t *variableName) {
  // version.dll is not a known system library: it is loaded at run time, after the
  // library search has been restricted, never through the import table.
  HMODULE version = LoadLibraryW(L"version.dll");
  if (version == nullptr) return false;
  GetFileVersionInfoSizeFunction getSize =
      (GetFileVersionInfoSizeFunction)(void *)GetProcAddress(version, "GetFileVersionInfoSizeW");
  GetFileVersionInfoFunction getInfo =
      (GetFileVersionInfoFunction)(void *)GetProcAddress(version, "GetFileVersionInfoW");
  VerQueryValueFunction queryValue =
      (VerQueryValueFunction)(void *)GetProcAddress(version, "VerQueryValueW");

  bool stored = false;
  DWORD ignored = 0;
  // If one of the three functions is missing, size stays 0 and the code goes straight to
  // FreeLibrary.
  DWORD size = (getSize && getInfo && queryValue) ? getSize(path, &ignored) : 0;
  // Without GMEM_MOVEABLE the memory is fixed and the handle is the pointer itself, so block can
  // serve directly as the buffer.
  HGLOBAL block = size != 0 ? GlobalAlloc(GMEM_ZEROINIT, size) : nullptr;
  if (block != nullptr) {
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    // The root query makes fixed point into block, so the numbers must be read before GlobalFree.
    if (getInfo(path, 0, size, block) &&
        queryValue(block, L"\\", (void **)&fixed, &fixedSize) && fixed != nullptr &&
        fixedSize >= sizeof(VS_FIXEDFILEINFO)) {
      int number = 0;
      // Each 32-bit half packs two 16-bit parts: dwFileVersionMS 0x00020005 gives 2 for field 0
      // and 5 for field 1.
      switch (field) {
        case 0: number = HIWORD(fixed->dwFileVersionMS); break;
        case 1: number = LOWORD(fixed->dwFileVersionMS); break;
        case 2: number = HIWORD(fixed->dwFileVersionLS); break;
        case 3: number = LOWORD(fixed->dwFileVersionLS); break;
        default: number = 0; break;
      }
      wchar_t text[kNumberTextUnits];
      WriteDecimal(number, text);
      SetVar(variableName, text);
      stored = true;
    }
    GlobalFree(block);
  }
  FreeLibrary(version);
  return stored;
}

// supportops.cpp: condition tests, environment and version imports, number texts.
#include "supportops.h"

#include <windows.h>

#include "../qvcore/qvcore.h"

// Supplies the script with number texts, condition tests and imports from the environment and from
// file versions. Conditions evaluate both texts and read them as numbers when an order is asked
// for. The imports end in SetVar, so their results are read back by variable name, and their
// return value tells whether a value was copied. Buffers taken from the heap are released before
// the function that took them returns.
enum { kConditionTextUnits = 4096, kEnvironmentUnits = 4096 };

// text needs room for 12 units at most: a sign, ten digits and the terminator, as for -2147483648.
void WriteDecimal(int value, wchar_t *text) {
  wchar_t digits[12];
  int count = 0;
  // Work on the magnitude as unsigned, so that INT_MIN is written correctly.
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do {
    // Digits come out last first, so 120 is collected as 0, 2, 1 and then copied backwards. The
    // loop runs at least once, which writes 0 as "0".
    digits[count++] = (wchar_t)(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int out = 0;
  if (value < 0) text[out++] = L'-';
  while (count > 0) text[out++] = digits[--count];
  text[out] = 0;
}

// Skips leading white space, takes one optional sign and reads digits up to the first other
// character: " 12abc" gives 12, and text without digits gives 0. A number out of range also gives
// 0, and only outOfRange tells the two apart.
int64_t ReadDecimal64(const wchar_t *text, bool *outOfRange) {
  *outOfRange = false;
  const wchar_t *p = text;
  while (*p == L' ' || (*p >= 9 && *p <= 13)) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  uint64_t magnitude = 0;
  // The limit of the magnitude: 2^63 - 1, or 2^63 for a negative number.
  uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    unsigned digit = (unsigned)(*p - L'0');
    // Checked before multiplying, so the sum never passes the limit. With 922337203685477580 read
    // so far and a positive limit ending in 5807, the digit 7 still fits, while 8 lowers the
    // quotient to 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) {
      *outOfRange = true;
      return 0;
    }
    magnitude = magnitude * 10 + digit;
  }
  // 2^63 has no positive int64_t counterpart to negate, so INT64_MIN is returned directly.
  if (negative) return magnitude == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)magnitude;
  return (int64_t)magnitude;
}

int ReadDecimal32(const wchar_t *text) {
  bool outOfRange = false;
  int64_t value = ReadDecimal64(text, &outOfRange);
  // A number too large for the exit code is clamped rather than wrapped, so that it
  // never turns into an unrelated (possibly 0, "success") code.
  if (outOfRange) {
    // ReadDecimal64 returned 0, so the sign is lost; the text is scanned again to choose which end
    // to clamp to.
    const wchar_t *p = text;
    while (*p == L' ' || (*p >= 9 && *p <= 13)) ++p;
    return *p == L'-' ? INT32_MIN : INT32_MAX;
  }
  // 4294967296 fits 64 bits but would become 0 if cut to 32; here it gives 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return (int)value;
}

int CompareUnits(const wchar_t *a, const wchar_t *b) {
  for (;; ++a, ++b) {
    // Compares plain unit values, independent of locale. A text that is the beginning of the other
    // is less, because its terminator is the smaller unit.
    unsigned ua = (unsigned short)*a, ub = (unsigned short)*b;
    if (ua != ub) return ua < ub ? -1 : 1;
    if (ua == 0) return 0;
  }
}

static void LowerAsciiLetters(wchar_t *text) {
  for (; *text != 0; ++text)
    if (*text >= L'A' && *text <= L'Z') *text = (wchar_t)(*text - L'A' + L'a');
}

bool TestCondition(const wchar_t *a, const wchar_t *b, int mode) {
  if (mode < kConditionEqual || mode > kConditionEqualNoCase) return false;
  // Both texts share this block, so textB must not be freed separately.
  wchar_t *textA = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, 2 * kConditionTextUnits * sizeof(wchar_t));
  if (textA == nullptr) return false;
  wchar_t *textB = textA + kConditionTextUnits;
  EvalVarBuf(a, textA, kConditionTextUnits * sizeof(wchar_t));
  EvalVarBuf(b, textB, kConditionTextUnits * sizeof(wchar_t));

  bool holds = false;
  if (mode == kConditionEqual) {
    holds = CompareUnits(textA, textB) == 0;
  } else if (mode == kConditionEqualNoCase) {
    LowerAsciiLetters(textA);
    LowerAsciiLetters(textB);
    holds = CompareUnits(textA, textB) == 0;
  } else {
    bool rangeA = false, rangeB = false;
    int64_t numberA = ReadDecimal64(textA, &rangeA);
    int64_t numberB = ReadDecimal64(textB, &rangeB);
    int order;
    // A number too large for 64 bits also reads as 0, so two such numbers are compared as texts
    // too. If only one side reads as 0, the numeric order below applies.
    if (numberA == 0 && numberB == 0)
      order = CompareUnits(textA, textB);
    else
      order = numberA < numberB ? -1 : (numberA > numberB ? 1 : 0);
    holds = mode == kConditionLess ? order < 0 : order > 0;
  }
  HeapFree(GetProcessHeap(), 0, textA);
  return holds;
}

bool EnvironmentToVariable(const wchar_t *environmentName, const wchar_t *variableName) {
  HANDLE heap = GetProcessHeap();
  DWORD capacity = kEnvironmentUnits;
  wchar_t *value = (wchar_t *)HeapAlloc(heap, 0, capacity * sizeof(wchar_t));
  if (value == nullptr) return false;

  bool copied = false;
  // When the value fits, the result is its length without the terminator; otherwise it is the size
  // needed, terminator included.
  DWORD length = GetEnvironmentVariableW(environmentName, value, capacity);
  if (length > capacity) {
    // Too long for the first buffer: the call reported the units it needs.
    wchar_t *larger = (wchar_t *)HeapReAlloc(heap, 0, value, length * sizeof(wchar_t));
    // If the block cannot grow, the old one is still valid, and value still points to it for the
    // release at the end.
    if (larger != nullptr) {
      value = larger;
      capacity = length;
      length = GetEnvironmentVariableW(environmentName, value, capacity);
      // The variable may have changed between the two reads. If it no longer fits, or reads as
      // empty, nothing is stored.
      if (length != 0 && length < capacity) {
        SetVar(variableName, value);
        copied = true;
      }
    }
  } else if (length == 0) {
    // A variable that does not exist leaves the script variable untouched. The function returns
    // false on this branch even when it stores an empty text.
    if (GetLastError() != ERROR_ENVVAR_NOT_FOUND) SetVar(variableName, L"");
  } else {
    SetVar(variableName, value);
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
  // If an entry point is missing, the size stays 0, no block is allocated, and control falls
  // through to the release of the library.
  DWORD size = (getSize && getInfo && queryValue) ? getSize(path, &ignored) : 0;
  HGLOBAL block = size != 0 ? GlobalAlloc(GMEM_ZEROINIT, size) : nullptr;
  if (block != nullptr) {
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    // fixed points into block, so the numbers must be taken out before the block is freed.
    if (getInfo(path, 0, size, block) &&
        queryValue(block, L"\\", (void **)&fixed, &fixedSize) && fixed != nullptr &&
        fixedSize >= sizeof(VS_FIXEDFILEINFO)) {
      int number = 0;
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

// entryname.cpp: the entry-name rule on UTF-16 units.
#include "entryname.h"

static bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

static char16_t FoldUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? (char16_t)(c - u'a' + u'A') : c; }

// Whether the count units of part spell word, letter case ignored.
static bool SpellsWord(const char16_t *part, size_t count, const char *word) {
  size_t i = 0;
  for (; word[i] != 0; ++i)
    if (i >= count || FoldUpper(part[i]) != (char16_t)word[i]) return false;
  return i == count;
}

// Windows opens a device for these names in any folder and with any extension ("nul.txt",
// "COM1 .log"): the name up to its first dot, blanks at its end dropped, is what counts.
static bool IsDeviceName(const char16_t *part, size_t count) {
  size_t base = 0;
  while (base < count && part[base] != u'.') ++base;
  while (base > 0 && part[base - 1] == u' ') --base;
  static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *device : kDevices)
    if (SpellsWord(part, base, device)) return true;
  // COM0 to COM9 and LPT0 to LPT9, and the superscript digits 1 to 3 that Windows also takes.
  if (base == 4 && (SpellsWord(part, 3, "COM") || SpellsWord(part, 3, "LPT"))) {
    char16_t digit = part[3];
    return (digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

static bool IsReservedCharacter(char16_t c) {
  return c < 32 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// One part between separators. An empty part ("a//b") is no part: the system reads one
// separator there.
static int CheckPart(const char16_t *part, size_t count) {
  if (count == 0) return kEntryNameOk;
  if (count <= 2 && part[0] == u'.' && part[count - 1] == u'.') return kEntryNameClimbsOut;
  for (size_t i = 0; i < count; ++i)
    if (IsReservedCharacter(part[i])) return kEntryNameReservedCharacter;
  // Windows drops dots and blanks at a name's end ("a." and "a " both become "a", which
  // would let two entries alias one file).
  char16_t last = part[count - 1];
  if (last == u'.' || last == u' ') return kEntryNameTrailingDotOrBlank;
  if (IsDeviceName(part, count)) return kEntryNameDevice;
  if (count > kEntryNamePartUnits) return kEntryNamePartTooLong;
  return kEntryNameOk;
}

int CheckEntryName(const char16_t *name) {
  if (name[0] == 0) return kEntryNameEmpty;
  if (IsSeparator(name[0])) return kEntryNameAbsolute;
  const char16_t *part = name;
  for (const char16_t *p = name;; ++p) {
    if (p - name > kEntryNameUnits) return kEntryNameTooLong;
    if (*p == u':') return kEntryNameDriveOrStream;
    if (*p == 0 || IsSeparator(*p)) {
      int result = CheckPart(part, (size_t)(p - part));
      if (result != kEntryNameOk) return result;
      if (*p == 0) return kEntryNameOk;
      part = p + 1;
    }
  }
}

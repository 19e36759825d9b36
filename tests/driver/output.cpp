// Result lines of qvdrive: escaped UTF-8 written straight to stdout, one line per call.
#include "driver.h"
#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

// Units one character takes once escaped: \xHH is the longest form.
enum { ESCAPE_WIDTH = 4 };

// Turns result text into escaped UTF-8 on stdout and supplies the bounded string helpers the
// driver's other files use. WriteResult sizes a line for the worst case, fills its text part
// through EscapeInto and passes it to WriteUtf8. It copies the head unescaped, so a head field
// that may hold blanks or control characters has to go through EscapeToken first.
static size_t EscapeInto(const wchar_t *text, wchar_t *out, size_t outCap, int escapeSpaces) {
  static const wchar_t hex[] = L"0123456789ABCDEF";
  size_t used = 0;
  for (const wchar_t *p = text; *p; ++p) {
    wchar_t piece[ESCAPE_WIDTH + 1];
    wchar_t c = *p;
    if (c == L'\\') {
      wcscpy(piece, L"\\\\");
    } else if (c == L'\r') {
      wcscpy(piece, L"\\r");
    } else if (c == L'\n') {
      wcscpy(piece, L"\\n");
    } else if (c == L'\t') {
      wcscpy(piece, L"\\t");
    } else if (c < 0x20 || c == 0x7F || (escapeSpaces && c == L' ')) {
      piece[0] = L'\\';
      piece[1] = L'x';
      piece[2] = hex[(c >> 4) & 0xF];
      piece[3] = hex[c & 0xF];
      piece[4] = 0;
    } else {
      piece[0] = c;
      piece[1] = 0;
    }
    size_t len = wcslen(piece);
    // An escape is copied whole or not at all, and one unit stays free for the terminator: with
    // outCap 3, an "a" followed by a line feed yields only "a", since 1 + 2 is not below 3.
    if (used + len >= outCap) {
      break;
    }
    wmemcpy(out + used, piece, len);
    used += len;
  }
  out[used] = 0;
  return used;
}

void EscapeToken(const wchar_t *text, wchar_t *out, size_t outCap) {
  if (outCap == 0) {
    return;
  }
  EscapeInto(text, out, outCap, 1);
}

void FormatText(wchar_t *out, size_t outCap, const wchar_t *format, ...) {
  if (outCap == 0) {
    return;
  }
  va_list args;
  va_start(args, format);
  // A result equal to outCap means the text fits but its terminator does not: "abcd" with outCap 4
  // returns 4 and ends up as "abc".
  int written = _vsnwprintf(out, outCap, format, args);
  va_end(args);
  // _vsnwprintf leaves the buffer unterminated when the text is cut.
  if (written < 0 || (size_t)written >= outCap) {
    out[outCap - 1] = 0;
  }
}

static void WriteUtf8(HANDLE output, const wchar_t *text, size_t units) {
  if (units == 0) {
    return;
  }
  // The first call only measures. The length is passed explicitly, so the text needs no terminator
  // and none is written.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, (int)units, NULL, 0, NULL, NULL);
  if (bytes <= 0) {
    return;
  }
  char *buffer = (char *)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)bytes);
  if (!buffer) {
    return;
  }
  WideCharToMultiByte(CP_UTF8, 0, text, (int)units, buffer, bytes, NULL, NULL);
  DWORD written = 0;
  WriteFile(output, buffer, (DWORD)bytes, &written, NULL);
  HeapFree(GetProcessHeap(), 0, buffer);
}

void WriteResult(const wchar_t *head, const wchar_t *text) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t headLen = wcslen(head);
  size_t textLen = text ? wcslen(text) : 0;
  // One buffer for the whole line, so that a reader never sees half of it.
  size_t cap = headLen + 1 + textLen * ESCAPE_WIDTH + 2;
  wchar_t *line = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, cap * sizeof(wchar_t));
  if (!line) {
    WriteUtf8(output, L"FAIL 0 out of memory\n", 21);
    return;
  }
  wmemcpy(line, head, headLen);
  size_t used = headLen;
  if (text) {
    line[used++] = L' ';
    // The room passed is textLen * 4 + 1, enough for every unit to become \xHH plus the
    // terminator, so nothing is cut here. The line feed then replaces that terminator.
    used += EscapeInto(text, line + used, cap - used - 1, 0);
  }
  line[used++] = L'\n';
  WriteUtf8(output, line, used);
  HeapFree(GetProcessHeap(), 0, line);
}

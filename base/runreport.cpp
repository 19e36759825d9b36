// runreport.cpp: the run's report: message boxes, or the log and safe answers.
#include "runreport.h"

#include "controltext.h"
#include "entryname.h"
#include "textbuffer.h"

RunReport g_report = {false, INVALID_HANDLE_VALUE};

// A message as its box shows it: the longest message (three whole paths) with room for
// escapes.
enum { kShownUnits = 4096 };

// True when path names a device rather than a file: a "\\.\" or "\\?\" path other than
// "\\?\X:\...", or a last part that Windows takes for a device (NUL, CON, COM1.txt).
static bool NamesDevice(const wchar_t *path) {
  if (path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'.' || path[2] == L'?') && path[3] == L'\\')
    return path[2] == L'.' || path[4] == 0 || path[5] != L':';
  const wchar_t *name = path;
  for (const wchar_t *c = path; *c != 0; ++c)
    if (*c == L'\\' || *c == L'/' || (*c == L':' && c == path + 1)) name = c + 1;
  return CheckEntryName((const char16_t *)name) == kEntryNameDevice;
}

DWORD ReportOpenLog(const wchar_t *path) {
  // A device (a console, a pipe, a disk) is no log: refused as a folder is.
  if (NamesDevice(path)) return ERROR_INVALID_NAME;
  // Others may read the log while the run writes it, which is how a deployment tool
  // follows a long extraction.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return ERROR_INVALID_NAME;
  }
  g_report.log = file;
  return 0;
}

void ReportCloseLog(void) {
  if (g_report.log == INVALID_HANDLE_VALUE) return;
  CloseHandle(g_report.log);
  g_report.log = INVALID_HANDLE_VALUE;
}

static void WriteBytes(const char *bytes, int count) {
  DWORD written = 0;
  if (count > 0) WriteFile(g_report.log, bytes, (DWORD)count, &written, nullptr);
}

// Appends text in UTF-8, a piece at a time through a small buffer. A message's line
// breaks become one blank each, so that every message stays on its own line of the log;
// every other line or direction control is written as its visible escape, so that a name
// can forge no line and turn no text around for a reader that honours them.
static void WriteUtf8(const wchar_t *text) {
  char bytes[512];
  while (*text != 0) {
    if (*text == L'\r' || *text == L'\n') {
      while (*text == L'\r' || *text == L'\n') ++text;
      WriteBytes(" ", 1);
      continue;
    }
    if (IsLineOrDirectionControl((char16_t)*text)) {
      wchar_t escape[kControlEscapeUnits];
      WriteControlEscape((char16_t)*text++, (char16_t *)escape);
      WriteBytes(bytes, WideCharToMultiByte(CP_UTF8, 0, escape, kControlEscapeUnits, bytes, sizeof bytes, nullptr,
                                            nullptr));
      continue;
    }
    int units = 0;
    while (text[units] != 0 && !IsLineOrDirectionControl((char16_t)text[units]) && units < 128) ++units;
    // Keep a surrogate pair together.
    if (units == 128 && text[units] != 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
    WriteBytes(bytes, WideCharToMultiByte(CP_UTF8, 0, text, units, bytes, sizeof bytes, nullptr, nullptr));
    text += units;
  }
}

void ReportLine(const wchar_t *first, const wchar_t *second) {
  if (g_report.log == INVALID_HANDLE_VALUE) return;
  WriteUtf8(first);
  if (second != nullptr) WriteUtf8(second);
  WriteBytes("\r\n", 2);
}

void CopyShowable(const wchar_t *text, wchar_t *out, size_t capacity) {
  size_t used = 0;
  for (const wchar_t *c = text; *c != 0 && used + kControlEscapeUnits < capacity; ++c) {
    if (*c != L'\r' && *c != L'\n' && IsLineOrDirectionControl((char16_t)*c)) {
      WriteControlEscape((char16_t)*c, (char16_t *)out + used);
      used += kControlEscapeUnits;
    } else {
      out[used++] = *c;
    }
  }
  out[used] = 0;
}

int ShowReport(HWND owner, const wchar_t *text, const wchar_t *caption, UINT style) {
  // The log has every error, also those a user saw.
  if (g_report.unattended || (style & MB_ICONMASK) == MB_ICONERROR) ReportLine(L"Error: ", text);
  if (!g_report.unattended) {
    static wchar_t shown[kShownUnits];
    CopyShowable(text, shown, kShownUnits);
    return MessageBoxW(owner, shown, caption, style);
  }
  switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

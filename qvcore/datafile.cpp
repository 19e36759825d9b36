// datafile.cpp: reading the library's data files into UTF-16, and walking their lines.
#include "datafile.h"

#include <stdlib.h>

DWORD ReadFileBytes(const TextUnit *path, char **bytes, int *size) {
  *bytes = nullptr;
  *size = 0;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD result = 0;
  LARGE_INTEGER length;
  char *block = nullptr;
  DWORD got = 0;
  if (!GetFileSizeEx(file, &length)) {
    result = GetLastError();
  } else if (length.QuadPart > kMaxDataFileBytes) {
    result = ERROR_FILE_TOO_LARGE;
  } else if ((block = (char *)malloc((size_t)length.QuadPart + 1)) == nullptr) {
    result = ERROR_NOT_ENOUGH_MEMORY;
  } else if (!ReadFile(file, block, (DWORD)length.QuadPart, &got, nullptr)) {
    result = GetLastError();
  } else if (got != (DWORD)length.QuadPart) {
    result = ERROR_READ_FAULT; // the file changed under us
  }
  CloseHandle(file);
  if (result != 0) {
    free(block);
    return result;
  }
  *bytes = block;
  *size = (int)got;
  return 0;
}

static bool IsValidUtf8(const unsigned char *bytes, int size) {
  int i = 0;
  while (i < size) {
    unsigned char lead = bytes[i];
    int follow;
    if (lead < 0x80) follow = 0;
    else if (lead >= 0xC2 && lead <= 0xDF) follow = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) follow = 2;
    else if (lead >= 0xF0 && lead <= 0xF4) follow = 3;
    else return false;
    // A sequence cut off by the end of the data is refused here, before the loop below could read
    // past it.
    if (i + follow >= size && follow > 0) return false;
    // This is what exposes most ANSI text: in C4 72, the lead C4 wants one continuation byte, but
    // 72 & C0 is 40, not 80.
    for (int k = 1; k <= follow; k++)
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

static bool AppendConverted(UINT codePage, const char *bytes, int size, Text *out) {
  if (size == 0) return TextAppend(out, nullptr, 0);
  int units = MultiByteToWideChar(codePage, 0, bytes, size, nullptr, 0);
  if (units <= 0) return TextAppend(out, nullptr, 0); // undecodable: nothing usable
  TextUnit *wide = (TextUnit *)malloc((size_t)units * sizeof(TextUnit));
  if (wide == nullptr) return false;
  MultiByteToWideChar(codePage, 0, bytes, size, wide, units);
  bool done = TextAppend(out, wide, units);
  free(wide);
  return done;
}

bool DecodeDataFile(const char *bytes, int size, UINT codePage, Text *out) {
  const unsigned char *u = (const unsigned char *)bytes;
  if (size >= 2 && u[0] == 0xFF && u[1] == 0xFE)
    return TextAppend(out, (const TextUnit *)(bytes + 2), (size - 2) / 2);
  if (size >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
    return AppendConverted(CP_UTF8, bytes + 3, size - 3, out);
  if (IsValidUtf8(u, size)) return AppendConverted(CP_UTF8, bytes, size, out);
  return AppendConverted(codePage, bytes, size, out);
}

bool NextLine(const TextUnit *text, int length, int *position, const TextUnit **line,
              int *lineLength) {
  int start = *position;
  if (start >= length) return false;
  int end = start;
  while (end < length && text[end] != L'\r' && text[end] != L'\n') end++;
  *line = text + start;
  *lineLength = end - start;
  if (end < length && text[end] == L'\r') {
    end++;
    if (end < length && text[end] == L'\n') end++;
  } else if (end < length) {
    end++; // LF
  }
  *position = end;
  return true;
}

// textbuffer.cpp: length, copy and append of UTF-16 texts in fixed buffers.
#include "textbuffer.h"

// Copying and appending both measure with TextLength before they write, so a text is moved whole,
// terminator included, or not at all.
size_t TextLength(const wchar_t *text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

bool CopyText(wchar_t *buffer, size_t capacity, const wchar_t *source) {
  size_t length = TextLength(source);
  if (capacity == 0) return false;
  if (length + 1 > capacity) {
    buffer[0] = 0;
    return false;
  }
  for (size_t i = 0; i <= length; ++i) buffer[i] = source[i];
  return true;
}

bool AppendText(wchar_t *buffer, size_t capacity, const wchar_t *source) {
  size_t used = TextLength(buffer);
  size_t length = TextLength(source);
  // With capacity 260 and 200 units used, 59 more still fit: 200 + 59 + 1 = 260.
  if (used + length + 1 > capacity) return false;
  for (size_t i = 0; i <= length; ++i) buffer[used + i] = source[i];
  return true;
}

// textbuffer.h: copying and appending UTF-16 texts in fixed buffers whose capacity is
// always passed along. None allocates; a text that does not fit is refused, never cut.
#pragma once

#include <stddef.h>

// Length of a null-terminated text.
size_t TextLength(const wchar_t *text);

// Copies source into a buffer of capacity units. Returns false, leaving the buffer
// empty, when it does not fit.
bool CopyText(wchar_t *buffer, size_t capacity, const wchar_t *source);

// Appends source to the text in a buffer of capacity units. Returns false, leaving the
// buffer unchanged, when the result does not fit.
bool AppendText(wchar_t *buffer, size_t capacity, const wchar_t *source);

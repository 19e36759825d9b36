// replacefile.cpp: ReplaceVarInFile, which writes a copy of a document with its variable
// references replaced; the final page's rich text goes through it.
//
// Only %NAME% references are replaced in the document; a "#" is the document's own text
// (an RTF document or a script may well hold one). The value put in is evaluated as
// usual; a literal value (SetVarLiteral) goes in as its text, and no escape unit reaches
// the document. Mode 1 reads the document as RTF, which is 8-bit text, and writes every
// value as RTF that shows exactly its text: "\", "{" and "}" escaped, tabs and line
// breaks as control words, and other than ASCII as \uN with "?" for readers without
// Unicode, in a group of its own that sets \uc1, so that the document's own \uc setting
// stays intact. Mode 0 reads a plain text: UTF-16 LE when it starts with its byte order
// mark (values are then written in UTF-16), otherwise 8-bit text, into which values go as
// UTF-8.
//
// One evaluation serves every reference of a document, so that its steps bound the whole
// replacement however many references it holds (an evaluation of its own for each
// would let every reference spend a budget). Its budget grows with the document:
// kEvalStepBudget, and kDocumentStepsPerByte more for each byte. A value costs its
// length and one step, so a document of nothing but references (three bytes the
// shortest) has room for a value of 47 units at every one: a 1 MB page with 100,000
// names in it stays far below, while even the largest document (kMaxDataFileBytes, 272
// million steps) ends a runaway value within about a second. A document whose steps run
// out fails as one whose values do not fit.
#include <stdlib.h>
#include <string.h>

#include "datafile.h"
#include "library.h"
#include "qvcore.h"

enum { kDocumentStepsPerByte = 16 };
static_assert(kEvalStepBudget + (long long)kDocumentStepsPerByte * kMaxDataFileBytes < 0x7FFFFFFF,
              "a document's steps fit an int");

static void BeginDocumentEvaluation(Evaluation *evaluation, int size) {
  EvaluationBegin(evaluation, kEvalStepBudget + kDocumentStepsPerByte * size);
}

// A growable byte buffer for the 8-bit documents.
struct Bytes {
  char *data;
  int length;
  int capacity;
  bool failed;
};

static void BytesAppend(Bytes *bytes, const char *data, int count) {
  if (bytes->failed || count <= 0) return;
  if (bytes->length + count > bytes->capacity) {
    long long capacity = (long long)bytes->capacity * 2 + count + 256;
    if (capacity > kMaxDataFileBytes * 4LL) {
      bytes->failed = true;
      return;
    }
    char *grown = (char *)realloc(bytes->data, (size_t)capacity);
    if (grown == nullptr) {
      bytes->failed = true;
      return;
    }
    bytes->data = grown;
    bytes->capacity = (int)capacity;
  }
  memcpy(bytes->data + bytes->length, data, (size_t)count);
  bytes->length += count;
}

static void BytesAppendString(Bytes *bytes, const char *string) {
  BytesAppend(bytes, string, (int)strlen(string));
}

static void AppendRtfText(Bytes *out, const wchar_t *text, int length) {
  bool wide = false;
  for (int i = 0; i < length; i++) wide = wide || text[i] >= 0x80;
  if (wide) BytesAppendString(out, "{\\uc1 ");
  for (int i = 0; i < length; i++) {
    wchar_t unit = text[i];
    char escaped[16];
    if (unit == L'\\' || unit == L'{' || unit == L'}') {
      escaped[0] = '\\';
      escaped[1] = (char)unit;
      BytesAppend(out, escaped, 2);
    } else if (unit == L'\t') {
      BytesAppendString(out, "\\tab ");
    } else if (unit == L'\n' || (unit == L'\r' && (i + 1 >= length || text[i + 1] != L'\n'))) {
      BytesAppendString(out, "\\line ");
    } else if (unit >= 0x80) {
      // RTF takes the unit as a signed 16-bit number; surrogates go one unit at a time.
      int value = unit >= 0x8000 ? (int)unit - 0x10000 : (int)unit;
      BytesAppendString(out, "\\u");
      _itoa(value, escaped, 10);
      BytesAppendString(out, escaped);
      BytesAppend(out, "?", 1);
    } else if (unit >= 0x20) {
      escaped[0] = (char)unit;
      BytesAppend(out, escaped, 1);
    } // other control characters have no RTF meaning as text: left out
  }
  if (wide) BytesAppend(out, "}", 1);
}

static void AppendUtf8Text(Bytes *out, const wchar_t *text, int length) {
  if (length == 0) return;
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  char *converted = size > 0 ? (char *)malloc((size_t)size) : nullptr;
  if (converted == nullptr) {
    out->failed = true;
    return;
  }
  WideCharToMultiByte(CP_UTF8, 0, text, length, converted, size, nullptr, nullptr);
  BytesAppend(out, converted, size);
  free(converted);
}

// Evaluates the variable named by units [start, end) of an 8-bit document into value.
// Returns false when the variable is not set. The caller holds the lock.
static bool EvaluateNamedVariable(Evaluation *evaluation, const char *document, int start, int end,
                                  Text *value) {
  Text name;
  TextInit(&name);
  for (int i = start; i < end; i++) TextAppendUnit(&name, (wchar_t)(unsigned char)document[i]);
  const wchar_t *stored = name.cut ? nullptr : FindVariable(TextString(&name), name.length);
  if (stored != nullptr) EvaluateAt(evaluation, stored, StringLength(stored), kEvalKeys, 1, value);
  TextFree(&name);
  return stored != nullptr;
}

static void ReplaceInBytes(const char *document, int size, bool rtf, Bytes *out) {
  LibraryLock lock;
  Evaluation evaluation;
  BeginDocumentEvaluation(&evaluation, size);
  int i = 0;
  while (i < size && !out->failed) {
    int next = i;
    while (next < size && document[next] != '%') next++;
    BytesAppend(out, document + i, next - i);
    if (next >= size) break;
    int end = next + 1;
    while (end < size && IsNameUnit((wchar_t)(unsigned char)document[end])) end++;
    Text value;
    TextInit(&value);
    if (end > next + 1 && end < size && document[end] == '%' &&
        EvaluateNamedVariable(&evaluation, document, next + 1, end, &value)) {
      if (value.cut) out->failed = true;
      else if (rtf) AppendRtfText(out, TextString(&value), value.length);
      else AppendUtf8Text(out, TextString(&value), value.length);
      i = end + 1;
    } else if (end > next + 1 && end < size && document[end] == '%') {
      BytesAppend(out, document + next, end + 1 - next); // unset: kept as written
      i = end + 1;
    } else {
      BytesAppend(out, document + next, 1);
      i = next + 1;
    }
    TextFree(&value);
  }
}

// The UTF-16 document: the same replacement, unit by unit. The document's own units,
// the escape unit among them, pass as they are, as in an 8-bit document.
static void ReplaceInUnits(const wchar_t *document, int length, Text *out) {
  LibraryLock lock;
  Evaluation evaluation;
  BeginDocumentEvaluation(&evaluation, length * (int)sizeof(wchar_t));
  int i = 0;
  while (i < length && !out->cut) {
    int next = i;
    while (next < length && document[next] != L'%') next++;
    TextAppend(out, document + i, next - i);
    if (next >= length) break;
    int end = next + 1;
    while (end < length && IsNameUnit(document[end])) end++;
    const wchar_t *stored = nullptr;
    if (end > next + 1 && end < length && document[end] == L'%')
      stored = FindVariable(document + next + 1, end - next - 1);
    if (stored != nullptr) {
      EvaluateAt(&evaluation, stored, StringLength(stored), kEvalKeys, 1, out);
      i = end + 1;
    } else if (end > next + 1 && end < length && document[end] == L'%') {
      TextAppend(out, document + next, end + 1 - next); // unset: kept as written
      i = end + 1;
    } else {
      TextAppendUnit(out, L'%');
      i = next + 1;
    }
  }
}

static DWORD WriteWholeFile(const wchar_t *path, const void *data, int size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD result = 0, written = 0;
  if (size > 0 && !WriteFile(file, data, (DWORD)size, &written, nullptr)) result = GetLastError();
  else if (size > 0 && written != (DWORD)size) result = ERROR_WRITE_FAULT;
  if (!CloseHandle(file) && result == 0) result = GetLastError();
  if (result != 0) DeleteFileW(path); // no half-written document
  return result;
}

extern "C" int WINAPI ReplaceVarInFile(const wchar_t *source, const wchar_t *target, int mode) {
  if (mode != 0 && mode != 1) return ERROR_INVALID_PARAMETER;
  Text sourcePath, targetPath;
  TextInit(&sourcePath);
  TextInit(&targetPath);
  EvaluateLocked(source, &sourcePath);
  EvaluateLocked(target, &targetPath);
  char *document = nullptr;
  int size = 0;
  DWORD result = (sourcePath.cut || targetPath.cut) ? ERROR_FILENAME_EXCED_RANGE
                                                    : ReadFileBytes(TextString(&sourcePath), &document, &size);
  if (result == 0) {
    const unsigned char *u = (const unsigned char *)document;
    if (mode == 0 && size >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
      Text replaced;
      TextInit(&replaced);
      TextAppendUnit(&replaced, 0xFEFF);
      ReplaceInUnits((const wchar_t *)(document + 2), (size - 2) / 2, &replaced);
      result = replaced.cut ? ERROR_NOT_ENOUGH_MEMORY
                            : WriteWholeFile(TextString(&targetPath), replaced.data,
                                             replaced.length * (int)sizeof(wchar_t));
      TextFree(&replaced);
    } else {
      Bytes replaced = {nullptr, 0, 0, false};
      ReplaceInBytes(document, size, mode == 1, &replaced);
      result = replaced.failed ? ERROR_NOT_ENOUGH_MEMORY
                               : WriteWholeFile(TextString(&targetPath), replaced.data, replaced.length);
      free(replaced.data);
    }
  }
  free(document);
  TextFree(&targetPath);
  TextFree(&sourcePath);
  return (int)result;
}

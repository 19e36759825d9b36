// uninstlog.cpp: AddUninstLog, the record of the items a package created, for an
// uninstaller or a test to read.
//
// While the variable QVUNINSTLOG names a file, every call appends one line to it: the
// kind in decimal, a tab, the path, CR LF, in UTF-8, in call order (the file is created
// when missing). Without QVUNINSTLOG (unset or empty) nothing is recorded and the call
// succeeds: the log is the package author's choice.
#include <stdlib.h>

#include "library.h"
#include "qvcore.h"

extern "C" int WINAPI AddUninstLog(int kind, const wchar_t *path) {
  Text logPath, line;
  TextInit(&logPath);
  TextInit(&line);
  wchar_t digits[16];
  _itow(kind, digits, 10);
  TextAppendString(&line, digits);
  TextAppendUnit(&line, L'\t');
  TextAppendString(&line, path);
  TextAppend(&line, L"\r\n", 2);
  DWORD result = 0;
  char *bytes = nullptr;
  // One lock around building and writing, so that lines from two threads stay in order
  // and whole.
  LibraryLock lock;
  const wchar_t *value = FindVariable(L"QVUNINSTLOG", 11);
  Evaluation evaluation;
  EvaluationBegin(&evaluation, kEvalStepBudget);
  if (value != nullptr) EvaluateAt(&evaluation, value, StringLength(value), kEvalKeys, 1, &logPath);
  if (logPath.length > 0 && !logPath.cut && !line.cut) {
    int size = WideCharToMultiByte(CP_UTF8, 0, line.data, line.length, nullptr, 0, nullptr, nullptr);
    bytes = size > 0 ? (char *)malloc((size_t)size) : nullptr;
    if (bytes == nullptr) {
      result = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      WideCharToMultiByte(CP_UTF8, 0, line.data, line.length, bytes, size, nullptr, nullptr);
      HANDLE file = CreateFileW(logPath.data, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        result = GetLastError();
      } else {
        DWORD written = 0;
        if (!WriteFile(file, bytes, (DWORD)size, &written, nullptr)) result = GetLastError();
        else if (written != (DWORD)size) result = ERROR_WRITE_FAULT;
        CloseHandle(file);
      }
    }
  } else if (logPath.cut || line.cut) {
    result = ERROR_NOT_ENOUGH_MEMORY;
  }
  free(bytes);
  TextFree(&line);
  TextFree(&logPath);
  return (int)result;
}

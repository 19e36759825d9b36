// recordcore.cpp: a stand-in runtime library for package tests. It records the variables
// the stub sets (SetVar and SetVarLiteral), resolves plain %NAME% references from them,
// and, when the stub sets EXITCODE (the script's first step), acts as QVTEST_CORE_MODE
// says:
//   show   - shows the recorded variables in a message box ("recorded" as caption)
//   access - writes through a null pointer (an access violation inside the library)
//   raise  - raises exception 0xE0001234
// Then it loads each library QVTEST_CORE_LOAD names (blank-separated) by its bare name,
// as a runtime library or a system library would that looks one up, and keeps it.
// When the stub frees the library after the script, the recorded variables are written,
// one "NAME=value" line each in UTF-8, to the file QVTEST_REPORT names (if any).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <wctype.h>
#include <utility>
#include <vector>

#define QVCORE_BUILD
#include "../../qvcore/qvcore.h"

namespace {

CRITICAL_SECTION g_lock;
std::vector<std::pair<std::wstring, std::wstring>> g_variables;
// No thread_local: a thread-local object with a destructor pins the library, and the
// stub could not delete it from its work folder.
std::wstring g_result;

const std::wstring *Find(const std::wstring &name) {
  for (auto it = g_variables.rbegin(); it != g_variables.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

std::wstring Evaluate(const wchar_t *text) {
  std::wstring in = text ? text : L"", out;
  for (size_t i = 0; i < in.size(); ++i) {
    size_t end = in[i] == L'%' ? in.find(L'%', i + 1) : std::wstring::npos;
    const std::wstring *value = end != std::wstring::npos ? Find(in.substr(i + 1, end - i - 1)) : nullptr;
    if (value != nullptr) {
      out += *value;
      i = end;
    } else {
      out += in[i];
    }
  }
  return out;
}

void ActOnScriptStart() {
  wchar_t mode[32] = {};
  GetEnvironmentVariableW(L"QVTEST_CORE_MODE", mode, 32);
  std::wstring which = mode;
  if (which == L"show") {
    std::wstring text;
    for (auto &v : g_variables) text += v.first + L"=" + v.second + L"\n";
    MessageBoxW(nullptr, text.c_str(), L"recorded", MB_OK);
  } else if (which == L"access") {
    *(volatile int *)nullptr = 1;
  } else if (which == L"raise") {
    RaiseException(0xE0001234, 0, 0, nullptr);
  }
  wchar_t names[256] = {};
  GetEnvironmentVariableW(L"QVTEST_CORE_LOAD", names, 256);
  std::wstring list = std::wstring(names) + L" ";
  for (size_t start = 0, end; (end = list.find(L' ', start)) != std::wstring::npos; start = end + 1)
    if (end > start) LoadLibraryW(list.substr(start, end - start).c_str());
}

void WriteReport() {
  wchar_t path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"QVTEST_REPORT", path, MAX_PATH) == 0) return;
  std::wstring text;
  for (auto &v : g_variables) text += v.first + L"=" + v.second + L"\n";
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string utf8((size_t)bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &utf8[0], bytes, nullptr, nullptr);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(file, utf8.data(), (DWORD)utf8.size(), &done, nullptr);
  CloseHandle(file);
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_lock);
  // Freed by the stub (not the process ending): the script has run.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) WriteReport();
  return TRUE;
}

extern "C" {

QVCORE_API int WINAPI SetVar(const wchar_t *name, const wchar_t *value) {
  EnterCriticalSection(&g_lock);
  std::wstring evaluated = Evaluate(value);
  g_variables.emplace_back(name, evaluated);
  LeaveCriticalSection(&g_lock);
  if (std::wstring(name) == L"EXITCODE") ActOnScriptStart();
  return 0;
}

// Recorded as given: the stand-in never evaluates a stored value again, so a literal
// value needs no escaping here.
QVCORE_API int WINAPI SetVarLiteral(const wchar_t *name, const wchar_t *value) {
  EnterCriticalSection(&g_lock);
  g_variables.emplace_back(name, value ? value : L"");
  LeaveCriticalSection(&g_lock);
  return 0;
}

QVCORE_API const wchar_t *WINAPI EvalVar(const wchar_t *text) {
  EnterCriticalSection(&g_lock);
  g_result = Evaluate(text);
  LeaveCriticalSection(&g_lock);
  return g_result.c_str();
}

QVCORE_API int WINAPI EvalVarBuf(const wchar_t *text, wchar_t *buffer, int sizeInBytes) {
  if (sizeInBytes < 2) return 0;
  std::wstring value = EvalVar(text);
  size_t room = (size_t)sizeInBytes / 2 - 1;
  if (value.size() > room) value.resize(room);
  lstrcpyW(buffer, value.c_str());
  return (int)value.size();
}

// PARAMS is the command line after the program name; MYDOCDIR a folder of the test's.
QVCORE_API int WINAPI InitSFX(HINSTANCE) {
  const wchar_t *line = GetCommandLineW();
  bool quoted = false;
  while (*line != 0 && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  SetVar(L"PARAMS", line);
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  SetVar(L"PARAM3", arguments != nullptr && count > 3 ? arguments[3] : L"");
  LocalFree(arguments);
  wchar_t documents[MAX_PATH] = {};
  GetEnvironmentVariableW(L"QVTEST_DOCUMENTS", documents, MAX_PATH);
  SetVar(L"MYDOCDIR", documents);
  return 0;
}

QVCORE_API int WINAPI CheckFileProp(int, wchar_t *, int) { return 1; }

QVCORE_API const wchar_t *WINAPI QVFindString(const wchar_t *text, const wchar_t *part, int, int) {
  std::wstring haystack = EvalVar(text), needle = part;
  for (auto *s : {&haystack, &needle})
    for (auto &c : *s) c = (wchar_t)towlower(c);
  size_t at = haystack.find(needle);
  g_result = at == std::wstring::npos ? L"0" : std::to_wstring(at + 1);
  return g_result.c_str();
}

QVCORE_API int WINAPI ReplaceVarInFile(const wchar_t *, const wchar_t *, int) { return 0; }

QVCORE_API int WINAPI AddUninstLog(int, const wchar_t *) { return 0; }

// The stub binds every operation when it loads the library; the recorded runs are silent
// and show no page, so these only need to exist.
QVCORE_API int WINAPI ShowDialogBox(const wchar_t *, DialogCallback) { return QV_DIALOG_NOT_CREATED; }

QVCORE_API int WINAPI ShowProgressBox(DialogCallback) { return 0; }

QVCORE_API HWND WINAPI QVDlgGetDlgItem(HWND dialog, int id) { return GetDlgItem(dialog, id); }
}

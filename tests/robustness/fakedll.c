/* fakedll.c: a planted library for the library-search tests. When a process loads it, it
   writes "<its own path>.loaded" holding the loading program's path, and does nothing
   else; it exports nothing. With QVTEST_MARKERS set the marker goes into that folder
   instead, as "<its file name>.loaded": one planted in a package's work folder would
   otherwise go with the folder. Built under the names of system libraries that a package
   might pull in by name, of the runtime library, and of one library no system has. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void *reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t own[MAX_PATH];
  DWORD length = GetModuleFileNameW(self, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  wchar_t marker[2 * MAX_PATH + 8];
  DWORD folder = GetEnvironmentVariableW(L"QVTEST_MARKERS", marker, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) {
    lstrcpyW(marker, own);
  } else {
    const wchar_t *name = own + length;
    while (name > own && name[-1] != L'\\') name--;
    lstrcatW(marker, L"\\");
    lstrcatW(marker, name);
  }
  lstrcatW(marker, L".loaded");
  HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  wchar_t program[MAX_PATH];
  DWORD units = GetModuleFileNameW(NULL, program, MAX_PATH);
  DWORD written = 0;
  WriteFile(file, program, units * sizeof(wchar_t), &written, NULL);
  CloseHandle(file);
  return TRUE;
}

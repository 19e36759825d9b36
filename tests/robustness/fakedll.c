/* fakedll.c: a planted library for the library-search tests. When a process loads it, it
   writes "<its own path>.loaded" holding the loading program's path, and does nothing
   else; it exports nothing. Built under the names of system libraries that a package
   might pull in by name, and of the runtime library. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void *reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH + 8];
  DWORD length = GetModuleFileNameW(self, marker, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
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

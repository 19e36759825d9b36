/* locker.c: holds a file open without sharing, as another program that has it open would.
   Usage: qvlocker <file>. Prints "locked" once the file is held, releases it at the end
   of its input (or a line), prints "released" and ends. */
#include <stdio.h>
#include <windows.h>

int wmain(int count, wchar_t **arguments) {
  if (count != 2) return 2;
  HANDLE file = CreateFileW(arguments[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("cannot open: %lu\n", GetLastError());
    return 1;
  }
  printf("locked\n");
  fflush(stdout);
  char line[16];
  fgets(line, sizeof line, stdin);
  CloseHandle(file);
  printf("released\n");
  fflush(stdout);
  return 0;
}

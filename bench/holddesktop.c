/* holddesktop.c: keeps Wine's desktop process up while the benchmark runs. Without a
   program holding it, Wine starts the desktop for each GUI program anew and ends it a
   second after the last one, which a user's session on Windows never pays. Ends when its
   standard input reaches its end. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  GetDesktopWindow();
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &got, NULL) && got > 0) {
  }
  return 0;
}

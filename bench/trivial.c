/* trivial.c: the benchmark's baseline, a Windows program that does nothing, so that what
   Wine costs to start a process can be taken out of the package's figures. Like the stub
   it is a GUI program with user32 bound: Wine's start-up of user32 is part of its cost. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  GetDesktopWindow();
  return 0;
}

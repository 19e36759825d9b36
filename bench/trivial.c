/* trivial.c: the benchmark's baseline, a Windows program that does nothing, so that what
   Wine costs to start a process can be taken out of the package's figures. Like the stub
   it is a GUI program that binds user32, comctl32, ole32 and shell32 and initialises COM
   and the common controls: Wine's start-up of those libraries (its user32 connects to the
   display driver) is part of every such program's cost, in time and in memory. */
#include <windows.h>
#include <commctrl.h>

typedef HRESULT(WINAPI *CoInitializeRoutine)(void *);
typedef BOOL(WINAPI *InitCommonControlsRoutine)(const INITCOMMONCONTROLSEX *);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  GetDesktopWindow();
  HMODULE ole32 = LoadLibraryW(L"ole32.dll");
  HMODULE comctl32 = LoadLibraryW(L"comctl32.dll");
  HMODULE shell32 = LoadLibraryW(L"shell32.dll");
  CoInitializeRoutine coInitialize = ole32 ? (CoInitializeRoutine)(void *)GetProcAddress(ole32, "CoInitialize") : NULL;
  InitCommonControlsRoutine initControls =
      comctl32 ? (InitCommonControlsRoutine)(void *)GetProcAddress(comctl32, "InitCommonControlsEx") : NULL;
  if (coInitialize) coInitialize(NULL);
  if (initControls) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    initControls(&controls);
  }
  if (shell32) FreeLibrary(shell32);
  if (comctl32) FreeLibrary(comctl32);
  if (ole32) FreeLibrary(ole32);
  return 0;
}

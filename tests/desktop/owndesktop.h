// owndesktop.h: a Wine desktop of a test's own. Tests run side by side under one Wine
// server; on one shared desktop a window of one test that comes to the front takes the
// foreground and the focus another test checks. Each test process gets a name in
// QV_DESKTOP (the harness sets it with a display of its own); the program creates that
// desktop and starts its children there. The unit test programs stay on the default
// desktop: their windows are found by title and clicked by message, never through the
// focus, so they need a display of their own only.
#pragma once
#include <windows.h>

// The desktop QV_DESKTOP names, created when missing, into name (96 units); NULL when
// QV_DESKTOP is unset or the desktop cannot be made (the program then stays where it is).
static inline HDESK QvOpenOwnDesktop(wchar_t *name) {
  DWORD length = GetEnvironmentVariableW(L"QV_DESKTOP", name, 96);
  if (length == 0 || length >= 96) {
    return NULL;
  }
  return CreateDesktopW(name, NULL, NULL, 0, GENERIC_ALL, NULL);
}

// For a single-threaded program (the driver): moves the calling thread onto the desktop
// and returns its name for STARTUPINFOW.lpDesktop of the programs it starts, or NULL.
static inline wchar_t *QvUseOwnDesktop(void) {
  static wchar_t name[96];
  HDESK desktop = QvOpenOwnDesktop(name);
  if (!desktop || !SetThreadDesktop(desktop)) {
    return NULL;
  }
  return name;
}

// finalpage.h: the final page (dlgwizfinal) and the launch of the installer.
#pragma once

#include <windows.h>

// The page's callback: Close (and the hidden Cancel) store the task boxes (1), Back 3;
// Enter does nothing. The boxes are stored however the page closes (the close box,
// Escape and Alt+F4 too), so the launch always follows them.
int WINAPI FinalPageCallback(int event, HWND page, int control);

// Makes the destination the current directory and, when launch task 1 is selected, opens
// the installer database through the shell. Does not wait.
void LaunchInstaller(void);

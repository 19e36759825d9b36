// finalpage.h: the final page (dlgwizfinal), whose task box decides the launch.
#pragma once

#include <windows.h>

// The page's callback: Close (and the hidden Cancel) store the task boxes (1), Back 3;
// Enter does nothing. The boxes are stored however the page closes (the close box,
// Escape and Alt+F4 too), so the launch always follows them.
int WINAPI FinalPageCallback(int event, HWND page, int control);

// Whether launch task 1 is selected (QVRUNTASK1S is "1").
bool IsLaunchTaskSelected(void);

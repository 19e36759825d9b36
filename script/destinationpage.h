// destinationpage.h: the destination folder page (dlgwizseldir) and its folder browser.
#pragma once

#include <windows.h>

// The directory a relative folder typed on the page is taken from: the run's start
// directory, handed to the page before it is shown. start must outlive the page.
void SetDestinationPageStart(const wchar_t *start);

// The page's callback: Next/Enter store the edit box's text in DLGSELPATH (1), Cancel
// gives 2, Back 3; Browse opens the folder browser.
int WINAPI DestinationPageCallback(int event, HWND page, int control);

// Shows the folder browser. Returns non-zero with the chosen folder in result (at least
// 260 units), else 0 with result empty. initialFolder and result may be one buffer.
int BrowseForFolder(HWND owner, const wchar_t *prompt, const wchar_t *initialFolder, wchar_t *result);

// The browser's callback: selects the initial folder (data) once the browser is ready.
int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM parameter, LPARAM data);

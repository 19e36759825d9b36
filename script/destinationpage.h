// destinationpage.h: the destination folder page (dlgwizseldir) and its folder browser.
#pragma once

#include <windows.h>

#include "runstate.h"

// What the page needs of the run: the start directory a relative folder typed on it is
// taken from, and the space the payload takes. Handed over before the page is shown;
// run must outlive the page.
void PrepareDestinationPage(const RunState *run);

// The page's callback: the space line (the space the payload needs and the space free on
// the drive of the folder in the box, as the page opens and after Browse or a refusal);
// Next/Enter store the edit box's text in DLGSELPATH (1), Cancel
// gives 2, Back 3; Browse opens the folder browser.
int WINAPI DestinationPageCallback(int event, HWND page, int control);

// Shows the folder browser. Returns non-zero with the chosen folder in result (at least
// 260 units), else 0 with result empty. initialFolder and result may be one buffer.
int BrowseForFolder(HWND owner, const wchar_t *prompt, const wchar_t *initialFolder, wchar_t *result);

// The browser's callback: selects the initial folder (data) once the browser is ready.
int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM parameter, LPARAM data);

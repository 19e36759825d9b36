// progresswindow.h: the stub's side of the progress window (dlgprogress), which the
// runtime library shows on a thread of its own.
#pragma once

#include <windows.h>

// The progress window's callback: stores the window handles at initialisation and asks
// before cancelling. Always answers 0, so the library never closes the window itself.
int WINAPI ProgressBoxCallback(int event, HWND dialog, int value);

// Asks "do you really want to abort?" (No is the default); true on Yes.
bool AskAbortExtraction(HWND owner);

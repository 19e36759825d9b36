// waitpage.h: the page (dlgwizwait) that stands while the package waits for its installer.
#pragma once

#include <windows.h>

// Shows the page until process has ended; the page closes by itself then. Escape or the
// close box close the page earlier, the wait goes on without it.
void ShowWaitPage(HANDLE process);

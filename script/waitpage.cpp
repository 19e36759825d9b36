// waitpage.cpp: ShowWaitPage.
//
// The page runs in the runtime library's dialog loop, so the package keeps answering the
// system and repaints while the installer runs. A timer on the page looks at the process
// every tenth of a second; when it has ended, it clicks the page's (disabled) Next button
// by message, which ends the page.
#include "waitpage.h"

#include "corebinding.h"

enum { kEndCheckTimer = 1, kEndCheckMilliseconds = 100 };

static HANDLE s_awaited; // the process the shown page waits for

static void CALLBACK CheckInstallerEnded(HWND page, UINT, UINT_PTR timer, DWORD) {
  if (WaitForSingleObject(s_awaited, 0) == WAIT_TIMEOUT) return;
  KillTimer(page, timer);
  PostMessageW(page, WM_COMMAND, MAKEWPARAM(kPageNextButton, BN_CLICKED), (LPARAM)QVDlgGetDlgItem(page, kPageNextButton));
}

static int WINAPI WaitPageCallback(int event, HWND page, int control) {
  if (event == QV_EVENT_INIT) {
    // Next, Cancel and Back: the installer decides now.
    for (int button = kPageNextButton; button <= kPageBackButton; ++button) EnableWindow(QVDlgGetDlgItem(page, button), FALSE);
    SetTimer(page, kEndCheckTimer, kEndCheckMilliseconds, CheckInstallerEnded);
    return 0;
  }
  return event == QV_EVENT_COMMAND && control == kPageNextButton ? kPageNext : 0;
}

void ShowWaitPage(HANDLE process) {
  s_awaited = process;
  ShowDialogBox(L"dlgwizwait", WaitPageCallback);
  s_awaited = nullptr;
}

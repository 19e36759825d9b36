// destinationpage.cpp: DestinationPageCallback, BrowseForFolder and BrowseCallback.
#include "destinationpage.h"

#include <shlobj.h>

#include "corebinding.h"
#include "destinationcheck.h"
#include "scriptstate.h"

enum { kEditUnits = 520, kPromptUnits = 520 };

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0) SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

int BrowseForFolder(HWND owner, const wchar_t *prompt, const wchar_t *initialFolder, wchar_t *result) {
  wchar_t displayName[520];
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.pszDisplayName = displayName;
  info.lpszTitle = prompt;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  info.lParam = (LPARAM)initialFolder;
  LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
  int ok = 0;
  if (chosen != nullptr) {
    ok = SHGetPathFromIDListW(chosen, result) ? 1 : 0;
    CoTaskMemFree(chosen);
  }
  if (!ok) result[0] = 0;
  return ok;
}

// Next and Enter: an empty folder only warns; any other is made whole, checked and created
// before the page lets go, and stored literal: a "#" or "%" the user typed is part of
// the folder's name. A refused folder keeps the page open with the text selected.
static int ConfirmFolder(HWND page) {
  wchar_t text[kEditUnits];
  HWND edit = QVDlgGetDlgItem(page, kDestinationEditBox);
  GetWindowTextW(edit, text, kEditUnits);
  if (text[0] == 0) {
    wchar_t warning[kPromptUnits];
    EvalVarBuf(L"#FolderWarning", warning, sizeof warning);
    MessageBoxW(page, warning, nullptr, MB_ICONERROR);
    return 0;
  }
  wchar_t caption[kPromptUnits];
  GetWindowTextW(page, caption, kPromptUnits);
  if (AcceptDestination(page, text, caption, L"DLGSELPATH") != kDestinationOk) {
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return 0;
  }
  return kPageNext;
}

int WINAPI DestinationPageCallback(int event, HWND page, int control) {
  if (event == QV_EVENT_INIT) {
    SetFocus(QVDlgGetDlgItem(page, kDestinationEditBox));
    if (g_script.pageCounter == 0) EnableWindow(QVDlgGetDlgItem(page, kPageBackButton), FALSE);
    wchar_t locked[4];
    EvalVarBuf(L"%QVDISABDIR%", locked, sizeof locked);
    if (lstrcmpW(locked, L"1") == 0) {
      EnableWindow(QVDlgGetDlgItem(page, kDestinationEditBox), FALSE);
      EnableWindow(QVDlgGetDlgItem(page, kDestinationBrowseButton), FALSE);
    }
    return 0;
  }
  if (event == QV_EVENT_ENTER) return ConfirmFolder(page);
  if (event != QV_EVENT_COMMAND) return 0;
  switch (control) {
    case kPageNextButton: return ConfirmFolder(page);
    case kPageCancelButton: return kPageCancelled;
    case kPageBackButton: return kPageBack;
    case kDestinationBrowseButton: {
      wchar_t folder[kEditUnits];
      wchar_t prompt[kPromptUnits];
      GetWindowTextW(QVDlgGetDlgItem(page, kDestinationEditBox), folder, kEditUnits);
      EvalVarBuf(L"#AskBrowseFolders", prompt, sizeof prompt);
      if (BrowseForFolder(page, prompt, folder, folder)) SetWindowTextW(QVDlgGetDlgItem(page, kDestinationEditBox), folder);
      return 0;
    }
    default: return 0;
  }
}

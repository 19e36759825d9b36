// destinationpage.cpp: DestinationPageCallback, BrowseForFolder and BrowseCallback.
#include "destinationpage.h"

#include <shlobj.h>

#include "corebinding.h"
#include "destinationcheck.h"
#include "pathhelpers.h"
#include "scriptnames.h"
#include "scriptstate.h"
#include "textlimits.h"

static const RunState *s_run = nullptr;

void PrepareDestinationPage(const RunState *run) { s_run = run; }

// The space line (control 23) for the folder in the box; empty when the payload's size
// is not known.
static void ShowSpace(HWND page) {
  HWND line = QVDlgGetDlgItem(page, kDestinationSpaceLine);
  if (line == nullptr || s_run == nullptr || s_run->requiredBytes == 0) return;
  wchar_t typed[kDestinationEditUnits], whole[kWholePathUnits];
  GetWindowTextW(QVDlgGetDlgItem(page, kDestinationEditBox), typed, kDestinationEditUnits);
  uint64_t free = 0;
  bool resolved = ResolveDestination(typed, s_run->startDirectory, whole, kWholePathUnits);
  bool known = PublishSpace(resolved ? whole : typed, s_run->requiredBytes, &free);
  wchar_t text[kDestinationPromptUnits];
  EvalVarBuf(known ? L"#spacerequired\r\n#spacefree" : L"#spacerequired", text, sizeof text);
  SetWindowTextW(line, text);
}

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM, LPARAM data) {
  // TRUE says that data is a path text rather than an item ID list.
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
    // result is first written after the browser has closed, which is why it may share a buffer
    // with initialFolder.
    ok = SHGetPathFromIDListW(chosen, result) ? 1 : 0;
    // The shell hands over ownership of the item list, so it is released whether or not it had a
    // path.
    CoTaskMemFree(chosen);
  }
  if (!ok) result[0] = 0;
  return ok;
}

// Next and Enter: an empty folder only warns; any other is made whole, checked and created
// before the page lets go, and stored literal: a "#" or "%" the user typed is part of
// the folder's name. A refused folder keeps the page open with the text selected. The box
// is read into a whole path's buffer: a text too long for the destination is refused as
// too long (a longer one than the buffer is that already in its first 781 units), never
// cut to a shorter folder that would then be used.
static int ConfirmFolder(HWND page) {
  wchar_t text[kDestinationEditUnits];
  HWND edit = QVDlgGetDlgItem(page, kDestinationEditBox);
  GetWindowTextW(edit, text, kDestinationEditUnits);
  if (text[0] == 0) {
    wchar_t warning[kDestinationPromptUnits];
    EvalVarBuf(L"#FolderWarning", warning, sizeof warning);
    MessageBoxW(page, warning, nullptr, MB_ICONERROR);
    return 0;
  }
  wchar_t caption[kDestinationPromptUnits];
  GetWindowTextW(page, caption, kDestinationPromptUnits);
  const wchar_t *start = s_run != nullptr ? s_run->startDirectory : L"";
  uint64_t required = s_run != nullptr ? s_run->requiredBytes : 0;
  if (AcceptDestination(page, text, start, required, caption, kSelectedPathVariable) != kDestinationOk) {
    ShowSpace(page);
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
    ShowSpace(page);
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
      wchar_t folder[kDestinationEditUnits];
      wchar_t prompt[kDestinationPromptUnits];
      GetWindowTextW(QVDlgGetDlgItem(page, kDestinationEditBox), folder, kDestinationEditUnits);
      EvalVarBuf(kAskBrowseFoldersText, prompt, sizeof prompt);
      if (BrowseForFolder(page, prompt, folder, folder)) {
        SetWindowTextW(QVDlgGetDlgItem(page, kDestinationEditBox), folder);
        ShowSpace(page);
      }
      return 0;
    }
    default: return 0;
  }
}

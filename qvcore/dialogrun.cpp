// dialogrun.cpp: ShowDialogBox and QVDlgGetDlgItem, and the message loop that runs a
// dialog and turns what the user does into the callback's events.
//
// Events, in order: QV_EVENT_INIT once, after the window and all its controls exist and
// before it is shown; QV_EVENT_COMMAND with the id of a button or check box that was
// activated (clicked, its access key, or Space); QV_EVENT_ENTER for the Enter key,
// wherever the focus is (so a page decides itself what Enter means, and a page that
// ignores it stays open); QV_EVENT_CLOSING once as the dialog closes, for whatever
// reason, while its controls still exist (its answer is not used). A non-zero answer to
// QV_EVENT_COMMAND or QV_EVENT_ENTER ends the dialog with that answer. The close box,
// Alt+F4 and Escape end it with QV_DIALOG_CLOSED without asking the callback.
#include "dialogwindow.h"
#include "library.h"

static_assert(kPageNextButton == IDOK && kPageCancelButton == IDCANCEL,
              "a page's Next and Cancel are the buttons the dialog manager knows");

int CallDialog(DialogWindow *dialog, int event, int value) {
  if (dialog->callback == nullptr) return 0;
  dialog->depth++;
  int answer = dialog->callback(event, dialog->frame, value);
  dialog->depth--;
  if ((event == QV_EVENT_COMMAND || event == QV_EVENT_ENTER) && answer != 0 && !dialog->progress &&
      !dialog->ended) {
    dialog->ended = true;
    dialog->result = answer;
  }
  return answer;
}

void RequestDialogClose(DialogWindow *dialog) {
  if (dialog->ended) return;
  if (!dialog->progress) {
    dialog->ended = true;
    dialog->result = QV_DIALOG_CLOSED;
    return;
  }
  for (int i = 0; i < dialog->definition.count; i++) {
    const DialogItem &item = dialog->definition.items[i];
    HWND button = dialog->controls[i].window;
    if (item.kind == kItemButton && item.id == kPageCancelButton && IsWindowVisible(button) &&
        IsWindowEnabled(button)) {
      CallDialog(dialog, QV_EVENT_COMMAND, kPageCancelButton);
      return;
    }
  }
}

void ShowDialogWindow(DialogWindow *dialog) {
  // The control the callback gave the focus during QV_EVENT_INIT keeps it; otherwise the
  // default button, otherwise the first control that takes it.
  HWND focus = GetFocus();
  if (focus != nullptr && IsChild(dialog->frame, focus)) dialog->focus = focus;
  else if (dialog->defaultButton >= 0) dialog->focus = dialog->controls[dialog->defaultButton].window;
  ShowWindow(dialog->frame, SW_SHOW);
  SetForegroundWindow(dialog->frame);
  RestoreDialogFocus(dialog);
  focus = GetFocus();
  if (focus != nullptr && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL))
    SendMessageW(focus, EM_SETSEL, 0, -1);
  UpdateWindow(dialog->frame);
}

static bool IsInDialog(const DialogWindow *dialog, HWND window) {
  return window != nullptr && (window == dialog->frame || IsChild(dialog->frame, window));
}

void RunDialogLoop(DialogWindow *dialog) {
  bool quit = false;
  WPARAM quitCode = 0;
  MSG message;
  while (!dialog->ended) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // WM_QUIT ends the dialog as the system closing it would, and stays for the caller.
      quit = got == 0;
      quitCode = message.wParam;
      dialog->ended = true;
      dialog->result = QV_DIALOG_CLOSED;
      break;
    }
    // Enter and Escape are the dialog's own, not the dialog manager's: it would turn them
    // into clicks of the buttons with ids 1 and 2, which here are Next and Cancel.
    if (message.message == WM_KEYDOWN && (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE) &&
        IsInDialog(dialog, message.hwnd)) {
      bool repeat = (message.lParam & (1L << 30)) != 0; // held down: once is enough
      if (!repeat && IsWindowEnabled(dialog->frame)) {
        if (message.wParam == VK_RETURN) CallDialog(dialog, QV_EVENT_ENTER, 0);
        else RequestDialogClose(dialog);
      }
      continue;
    }
    if (IsInDialog(dialog, message.hwnd) && IsDialogMessageW(dialog->frame, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (quit) PostQuitMessage((int)quitCode);
}

extern "C" int WINAPI ShowDialogBox(const wchar_t *dialogName, DialogCallback callback) {
  DialogWindow dialog;
  DialogWindowInit(&dialog, callback, false);
  DialogProblem problem;
  if (LoadDialogDefinition(dialogName, &dialog.definition, &problem) != kDialogDataOk) {
    ReportDialogProblem(dialogName, &problem);
    return QV_DIALOG_NOT_CREATED;
  }
  DWORD error = BuildDialogWindow(&dialog);
  if (error != 0) {
    ReleaseDialogWindow(&dialog); // nothing half built stays on screen while the message shows
    problem.result = kDialogCreateFailed;
    problem.createError = error;
    ReportDialogProblem(dialogName, &problem);
    return QV_DIALOG_NOT_CREATED;
  }
  CallDialog(&dialog, QV_EVENT_INIT, 0);
  if (!dialog.ended) {
    ShowDialogWindow(&dialog);
    RunDialogLoop(&dialog);
  }
  if (IsWindow(dialog.frame)) CallDialog(&dialog, QV_EVENT_CLOSING, 0);
  int result = dialog.result;
  ReleaseDialogWindow(&dialog);
  return result;
}

// Depth first in file order (the order of the windows), containers included, so that
// the first item of an id wins when a damaged file repeats one.
static HWND FindControlIn(HWND parent, int id, int depth) {
  if (depth > kMaxContainerDepth + 1) return nullptr;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(child) == id) return child;
    HWND inner = FindControlIn(child, id, depth + 1);
    if (inner != nullptr) return inner;
  }
  return nullptr;
}

extern "C" HWND WINAPI QVDlgGetDlgItem(HWND dialog, int id) {
  if (dialog == nullptr || !IsWindow(dialog)) return nullptr;
  return FindControlIn(dialog, id, 0);
}

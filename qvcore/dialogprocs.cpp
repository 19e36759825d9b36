// dialogprocs.cpp: the window procedures of a dialog: the frame (events, focus, colours),
// its containers and images, and the wrapper around the rich text control.
#include "dialogwindow.h"

const wchar_t kDialogFrameClass[] = L"QVCoreDialog";
const wchar_t kDialogPanelClass[] = L"QVCorePanel";
const wchar_t kDialogImageClass[] = L"QVCoreImage";

DialogWindow *DialogOfWindow(HWND window) {
  HWND frame = GetAncestor(window, GA_ROOT);
  if (frame == nullptr) return nullptr;
  wchar_t name[16];
  if (GetClassNameW(frame, name, 16) == 0 || lstrcmpW(name, kDialogFrameClass) != 0) return nullptr;
  return (DialogWindow *)GetWindowLongPtrW(frame, GWLP_USERDATA);
}

int ItemOfWindow(const DialogWindow *dialog, HWND window) {
  if (dialog == nullptr || dialog->controls == nullptr || window == nullptr) return -1;
  for (int i = 0; i < dialog->definition.count; i++)
    if (dialog->controls[i].window == window) return i;
  return -1;
}

static bool CanTakeFocus(HWND control) {
  return control != nullptr && IsWindow(control) && IsWindowVisible(control) && IsWindowEnabled(control);
}

void RestoreDialogFocus(DialogWindow *dialog) {
  HWND target = dialog->focus;
  if (!CanTakeFocus(target) || !IsChild(dialog->frame, target))
    target = GetNextDlgTabItem(dialog->frame, nullptr, FALSE);
  if (target != nullptr) SetFocus(target);
}

// Tab and Shift+Tab of the dialog navigation arrive as WM_NEXTDLGCTL, as in a dialog
// box; an edit box that gets the focus this way has its text selected, as there.
static void MoveFocus(DialogWindow *dialog, WPARAM wParam, LPARAM lParam) {
  HWND target = LOWORD(lParam) ? (HWND)wParam : GetNextDlgTabItem(dialog->frame, GetFocus(), wParam != 0);
  if (target == nullptr || !IsChild(dialog->frame, target)) return;
  SetFocus(target);
  if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
  dialog->focus = target;
}

// Background and text colours of a control, asked by the control of its parent: labels
// and check boxes show their background colour (see dialoglook.h), push buttons get it
// for the corners that themes leave to the parent; edit boxes keep the system's colours.
static LRESULT ColourControl(DialogWindow *dialog, UINT message, HWND window, WPARAM wParam, LPARAM lParam) {
  int index = ItemOfWindow(dialog, (HWND)lParam);
  if (index < 0 || dialog->definition.items[index].kind == kItemEdit)
    return DefWindowProcW(window, message, wParam, lParam);
  const DialogItem &item = dialog->definition.items[index];
  const DialogControl &control = dialog->controls[index];
  HDC dc = (HDC)wParam;
  COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
  if (item.flag == kFlagHeading && item.kind == kItemLabel) text = kHeadingColour;
  if (item.flag == kFlagFootnote && item.kind == kItemLabel) text = GetSysColor(COLOR_GRAYTEXT);
  SetTextColor(dc, text);
  SetBkColor(dc, control.background);
  return (LRESULT)control.brush;
}

// Controls inside containers report to their container; the frame hears it all.
static LRESULT ForwardToFrame(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND frame = GetAncestor(window, GA_ROOT);
  return frame != nullptr && frame != window ? SendMessageW(frame, message, wParam, lParam) : 0;
}

static void EndProgressWindow(DialogWindow *dialog);

LRESULT CALLBACK DialogFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    CREATESTRUCTW *create = (CREATESTRUCTW *)lParam;
    SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)create->lpCreateParams);
    return DefWindowProcW(window, message, wParam, lParam);
  }
  DialogWindow *dialog = (DialogWindow *)GetWindowLongPtrW(window, GWLP_USERDATA);
  if (dialog == nullptr || dialog->frame != window) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
  case WM_COMMAND: {
    int index = ItemOfWindow(dialog, (HWND)lParam);
    if (HIWORD(wParam) == BN_CLICKED && index >= 0 && !dialog->ended) {
      const DialogItem &item = dialog->definition.items[index];
      if (item.kind == kItemButton || item.kind == kItemCheckBox) CallDialog(dialog, QV_EVENT_COMMAND, item.id);
    }
    return 0;
  }
  case WM_CLOSE:
    RequestDialogClose(dialog);
    return 0;
  case QV_WM_CLOSEPROGRESS:
    if (dialog->progress) EndProgressWindow(dialog);
    return 0;
  case WM_ACTIVATE:
    if (LOWORD(wParam) == WA_INACTIVE) {
      HWND focus = GetFocus();
      if (focus != nullptr && IsChild(window, focus)) dialog->focus = focus;
    } else if (!HIWORD(wParam)) { // not while minimised
      RestoreDialogFocus(dialog);
    }
    return 0;
  case WM_SETFOCUS:
    RestoreDialogFocus(dialog);
    return 0;
  case WM_NEXTDLGCTL:
    MoveFocus(dialog, wParam, lParam);
    return 0;
  case DM_GETDEFID:
    if (dialog->defaultButton < 0) return 0;
    return MAKELRESULT(dialog->definition.items[dialog->defaultButton].id, DC_HASDEFID);
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN:
    return ColourControl(dialog, message, window, wParam, lParam);
  case WM_DESTROY:
    // Destroyed by someone else than ReleaseDialogWindow: the dialog is over.
    if (!dialog->ended) {
      dialog->ended = true;
      dialog->result = QV_DIALOG_CLOSED;
    }
    return 0;
  default:
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

// A callback that asks a question of its own (the abort question of the progress window)
// may still be waiting for the answer when the close message comes: the extraction is
// over, so the question is answered No and closed, and the window closes after it.
static BOOL CALLBACK AnswerOwnedQuestion(HWND window, LPARAM frame) {
  wchar_t name[16];
  if (GetWindow(window, GW_OWNER) == (HWND)frame && GetClassNameW(window, name, 16) &&
      lstrcmpW(name, L"#32770") == 0) {
    SendMessageW(window, WM_COMMAND, IDNO, 0);
    if (IsWindow(window)) SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
  }
  return TRUE;
}

static void EndProgressWindow(DialogWindow *dialog) {
  if (dialog->ended) return;
  dialog->ended = true;
  dialog->result = 0;
  if (dialog->depth > 0) EnumThreadWindows(GetCurrentThreadId(), AnswerOwnedQuestion, (LPARAM)dialog->frame);
}

// Paints a container: its colour, or for a rule the etched line.
static void PaintPanel(DialogWindow *dialog, HWND window, HDC dc) {
  int index = ItemOfWindow(dialog, window);
  RECT client;
  GetClientRect(window, &client);
  if (index < 0) {
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    return;
  }
  const DialogItem &item = dialog->definition.items[index];
  FillRect(dc, &client, dialog->controls[index].brush);
  if (item.flag == kFlagRule) {
    RECT upper = client;
    upper.bottom = client.top + (client.bottom - client.top) / 2;
    if (upper.bottom == upper.top) upper.bottom++;
    RECT lower = client;
    lower.top = upper.bottom;
    HBRUSH line = CreateSolidBrush(item.colour != 0 ? ColourFromFile(item.colour) : GetSysColor(COLOR_3DSHADOW));
    if (line != nullptr) {
      FillRect(dc, &upper, line);
      DeleteObject(line);
    }
    FillRect(dc, &lower, GetSysColorBrush(COLOR_3DHILIGHT));
  }
}

LRESULT CALLBACK DialogPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogWindow *dialog = DialogOfWindow(window);
  if (dialog == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
  case WM_ERASEBKGND:
    PaintPanel(dialog, window, (HDC)wParam);
    return 1;
  case WM_PRINTCLIENT: // themed controls ask their parent to draw what lies behind them
    PaintPanel(dialog, window, (HDC)wParam);
    return 0;
  case WM_PAINT: {
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    return 0;
  }
  case WM_COMMAND:
  case WM_NOTIFY:
    return ForwardToFrame(window, message, wParam, lParam);
  case WM_CTLCOLORSTATIC:
  case WM_CTLCOLORBTN:
    return ColourControl(dialog, message, window, wParam, lParam);
  default:
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Where an image's picture goes in its box (see kImageFillPercent).
static RECT PictureBox(const DialogWindow *dialog, const RECT &client, const BITMAP &bitmap) {
  int boxWidth = client.right, boxHeight = client.bottom;
  int width = ScaleToDpi(dialog, bitmap.bmWidth);
  int height = ScaleToDpi(dialog, bitmap.bmHeight < 0 ? -bitmap.bmHeight : bitmap.bmHeight);
  if ((long long)width * 100 >= (long long)boxWidth * kImageFillPercent &&
      (long long)height * 100 >= (long long)boxHeight * kImageFillPercent)
    return client;
  if (width > boxWidth && width > 0) {
    height = MulDiv(height, boxWidth, width);
    width = boxWidth;
  }
  if (height > boxHeight && height > 0) {
    width = MulDiv(width, boxHeight, height);
    height = boxHeight;
  }
  RECT picture;
  picture.left = (boxWidth - width) / 2;
  picture.top = (boxHeight - height) / 2;
  picture.right = picture.left + width;
  picture.bottom = picture.top + height;
  return picture;
}

static void PaintImage(DialogWindow *dialog, HWND window, HDC dc) {
  int index = ItemOfWindow(dialog, window);
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, index >= 0 ? dialog->controls[index].brush : GetSysColorBrush(COLOR_BTNFACE));
  HBITMAP bitmap = index >= 0 ? dialog->controls[index].bitmap : nullptr;
  BITMAP info;
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0) return;
  RECT picture = PictureBox(dialog, client, info);
  HDC source = CreateCompatibleDC(dc);
  if (source == nullptr) return;
  HGDIOBJ old = SelectObject(source, bitmap);
  int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  int oldMode = SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr); // HALFTONE needs it after the mode is set
  StretchBlt(dc, picture.left, picture.top, picture.right - picture.left, picture.bottom - picture.top, source, 0,
             0, info.bmWidth, height, SRCCOPY);
  SetStretchBltMode(dc, oldMode);
  SelectObject(source, old);
  DeleteDC(source);
}

LRESULT CALLBACK DialogImageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogWindow *dialog = DialogOfWindow(window);
  if (dialog == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
  case WM_ERASEBKGND:
    return 1; // WM_PAINT covers the whole box
  case WM_PAINT: {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    PaintImage(dialog, window, dc);
    EndPaint(window, &paint);
    return 0;
  }
  case WM_PRINTCLIENT:
    PaintImage(dialog, window, (HDC)wParam);
    return 0;
  default:
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The rich text is a document to read, not to type into: it shows no caret, and Tab and
// Enter keep their meaning for the dialog while it has the focus.
LRESULT CALLBACK DialogRichTextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogWindow *dialog = DialogOfWindow(window);
  int index = ItemOfWindow(dialog, window);
  WNDPROC own = index >= 0 ? dialog->controls[index].richProc : nullptr;
  if (own == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  LRESULT result = CallWindowProcW(own, window, message, wParam, lParam);
  if (message == WM_SETFOCUS) HideCaret(window);
  if (message == WM_GETDLGCODE) result &= ~(LRESULT)(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
  return result;
}

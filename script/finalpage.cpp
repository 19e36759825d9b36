// finalpage.cpp: FinalPageCallback.
#include "finalpage.h"

#include "corebinding.h"
#include "numbertext.h"
#include "scriptstate.h"

enum { kCloseButton = 1, kCancelButton = 2, kBackButton = 3, kTaskBox1 = 6, kTaskBox2 = 7 };

// True when the evaluated reference is exactly "1" (at most three units are compared).
static bool IsOne(const wchar_t *reference) {
  wchar_t value[4];
  EvalVarBuf(reference, value, sizeof value);
  return lstrcmpW(value, L"1") == 0;
}

static void StoreTask(HWND page, int box, const wchar_t *variable) {
  bool ticked = SendMessageW(QVDlgGetDlgItem(page, box), BM_GETCHECK, 0, 0) == BST_CHECKED;
  wchar_t number[kNumberTextUnits];
  WriteDecimal(ticked ? 1 : 0, number);
  SetVar(variable, number);
}

int WINAPI FinalPageCallback(int event, HWND page, int control) {
  if (event == QV_EVENT_INIT) {
    if (!IsOne(L"%QVRUNTASK1V%")) ShowWindow(QVDlgGetDlgItem(page, kTaskBox1), SW_HIDE);
    if (!IsOne(L"%QVRUNTASK2V%")) ShowWindow(QVDlgGetDlgItem(page, kTaskBox2), SW_HIDE);
    if (IsOne(L"%QVRUNTASK1S%")) SendMessageW(QVDlgGetDlgItem(page, kTaskBox1), BM_SETCHECK, BST_CHECKED, 0);
    if (IsOne(L"%QVRUNTASK2S%")) SendMessageW(QVDlgGetDlgItem(page, kTaskBox2), BM_SETCHECK, BST_CHECKED, 0);
    if (g_script.pageCounter == 0) EnableWindow(QVDlgGetDlgItem(page, kBackButton), FALSE);
    ShowWindow(QVDlgGetDlgItem(page, kCancelButton), SW_HIDE);
    return 0;
  }
  // However the page ends (Close, the close box, Escape, Alt+F4), the launch follows the
  // boxes as the user left them: the closing event comes while they still exist.
  if (event == QV_EVENT_CLOSING) {
    StoreTask(page, kTaskBox1, L"QVRUNTASK1S");
    StoreTask(page, kTaskBox2, L"QVRUNTASK2S");
    return 0;
  }
  if (event != QV_EVENT_COMMAND) return 0;
  if (control == kCloseButton || control == kCancelButton) {
    StoreTask(page, kTaskBox1, L"QVRUNTASK1S");
    StoreTask(page, kTaskBox2, L"QVRUNTASK2S");
    return 1;
  }
  if (control == kBackButton) return 3;
  return 0;
}

bool IsLaunchTaskSelected(void) { return IsOne(L"%QVRUNTASK1S%"); }

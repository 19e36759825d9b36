// finalpage.cpp: FinalPageCallback.
#include "finalpage.h"

#include "corebinding.h"
#include "numbertext.h"
#include "scriptnames.h"
#include "scriptstate.h"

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
    if (!IsOne(L"%QVRUNTASK1V%")) ShowWindow(QVDlgGetDlgItem(page, kFinalTaskBox1), SW_HIDE);
    if (!IsOne(L"%QVRUNTASK2V%")) ShowWindow(QVDlgGetDlgItem(page, kFinalTaskBox2), SW_HIDE);
    if (IsOne(L"%QVRUNTASK1S%")) SendMessageW(QVDlgGetDlgItem(page, kFinalTaskBox1), BM_SETCHECK, BST_CHECKED, 0);
    if (IsOne(L"%QVRUNTASK2S%")) SendMessageW(QVDlgGetDlgItem(page, kFinalTaskBox2), BM_SETCHECK, BST_CHECKED, 0);
    if (g_script.pageCounter == 0) EnableWindow(QVDlgGetDlgItem(page, kPageBackButton), FALSE);
    ShowWindow(QVDlgGetDlgItem(page, kPageCancelButton), SW_HIDE);
    return 0;
  }
  // However the page ends (Close, the close box, Escape, Alt+F4), the launch follows the
  // boxes as the user left them: the closing event comes while they still exist.
  if (event == QV_EVENT_CLOSING) {
    StoreTask(page, kFinalTaskBox1, kLaunchTaskVariable);
    StoreTask(page, kFinalTaskBox2, L"QVRUNTASK2S");
    return 0;
  }
  if (event != QV_EVENT_COMMAND) return 0;
  if (control == kPageNextButton || control == kPageCancelButton) {
    StoreTask(page, kFinalTaskBox1, kLaunchTaskVariable);
    StoreTask(page, kFinalTaskBox2, L"QVRUNTASK2S");
    return kPageNext;
  }
  if (control == kPageBackButton) return kPageBack;
  return 0;
}

bool IsLaunchTaskSelected(void) { return IsOne(L"%QVRUNTASK1S%"); }

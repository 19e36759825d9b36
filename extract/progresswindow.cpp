// progresswindow.cpp: ProgressBoxCallback and the abort question.
#include "progresswindow.h"

#include "corebinding.h"
#include "extractstate.h"
#include "textlimits.h"

bool AskAbortExtraction(HWND owner) {
  wchar_t text[kQuestionUnits];
  EvalVarBuf(L"#askcancelext", text, sizeof text);
  return MessageBoxW(owner, text, g_extraction.job.caption, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES;
}

// The progress window's Cancel: the worker holds still while the question stands (the
// question's own message loop keeps the window painted), and on Yes it is let go with the
// cancel flag already set, so that it stops at its next look.
static void AskWithWorkerHeld(HWND dialog) {
  ExtractionState *x = &g_extraction;
  if (x->resume != nullptr) ResetEvent(x->resume);
  if (AskAbortExtraction(dialog)) x->cancel = 1;
  if (x->resume != nullptr) SetEvent(x->resume);
}

int WINAPI ProgressBoxCallback(int event, HWND dialog, int value) {
  ExtractionState *x = &g_extraction;
  if (event == QV_EVENT_INIT) {
    x->progressWindow = dialog;
    x->progressBar = QVDlgGetDlgItem(dialog, kProgressBar);
    x->progressLabel = QVDlgGetDlgItem(dialog, kProgressLabel);
    wchar_t hideCancel[4];
    EvalVarBuf(L"%QVEXTHC%", hideCancel, sizeof hideCancel);
    EnableWindow(QVDlgGetDlgItem(dialog, kPageBackButton), FALSE);
    EnableWindow(QVDlgGetDlgItem(dialog, kPageNextButton), FALSE);
    if (lstrcmpW(hideCancel, L"1") == 0) ShowWindow(QVDlgGetDlgItem(dialog, kPageCancelButton), SW_HIDE);
  } else if ((event == QV_EVENT_COMMAND && value == kPageCancelButton) || event == QV_EVENT_ENTER) {
    AskWithWorkerHeld(dialog);
  }
  return 0;
}

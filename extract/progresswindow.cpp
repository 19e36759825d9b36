// progresswindow.cpp: ProgressBoxCallback and the abort question.
#include "progresswindow.h"

#include "corebinding.h"
#include "extractstate.h"

bool AskAbortExtraction(HWND owner) {
  wchar_t text[520];
  EvalVarBuf(L"#askcancelext", text, sizeof text);
  return MessageBoxW(owner, text, g_extraction.job.caption, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES;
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
    if (AskAbortExtraction(dialog)) x->cancel = 1;
  }
  return 0;
}

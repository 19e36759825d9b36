// refusalbox.cpp: ShowRefusal.
#include "refusalbox.h"

#include "corebinding.h"
#include "pathhelpers.h"
#include "runreport.h"
#include "textbuffer.h"

void ShowRefusal(HWND owner, const wchar_t *head, const wchar_t *subject, const wchar_t *reason, DWORD error,
                 const wchar_t *caption) {
  enum { kTextUnits = 3 * kWholePathUnits };
  wchar_t text[kTextUnits];
  wchar_t piece[kWholePathUnits];
  EvalVarBuf(head, text, sizeof piece);
  AppendText(text, kTextUnits, L"\r\n\r\n");
  AppendText(text, kTextUnits, subject);
  AppendText(text, kTextUnits, L"\r\n\r\n");
  EvalVarBuf(reason, piece, sizeof piece);
  AppendText(text, kTextUnits, piece);
  bool noReason = piece[0] == 0;
  if (error != 0 && FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                   piece, kWholePathUnits, nullptr) != 0) {
    if (!noReason) AppendText(text, kTextUnits, L" ");
    AppendText(text, kTextUnits, piece);
  }
  ShowReport(owner, text, caption, MB_ICONERROR);
}

// usagebox.cpp: ShowUsage.
#include "usagebox.h"

#include "corebinding.h"
#include "pathhelpers.h"
#include "runreport.h"
#include "textlimits.h"

void ShowUsage(const wchar_t *refused, const wchar_t *caption) {
  wchar_t *text = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, kUsageUnits * sizeof(wchar_t));
  if (text == nullptr) return;
  text[0] = 0;
  if (refused != nullptr) {
    EvalVarBuf(L"#cmdrefused", text, kUsageHeadingUnits * sizeof(wchar_t));
    AppendText(text, kUsageUnits, L"\r\n");
    AppendText(text, kUsageUnits, refused); // the argument as given, never evaluated
    AppendText(text, kUsageUnits, L"\r\n\r\n");
  }
  size_t at = TextLength(text);
  EvalVarBuf(L"#usage", text + at, (int)((kUsageUnits - at) * sizeof(wchar_t)));
  // "\n" becomes CR LF in place: two units for two.
  for (wchar_t *unit = text + at; *unit != 0; ++unit)
    if (unit[0] == L'\\' && unit[1] == L'n') {
      unit[0] = L'\r';
      unit[1] = L'\n';
    }
  ShowReport(nullptr, text, caption, refused != nullptr ? MB_ICONERROR : MB_ICONINFORMATION);
  HeapFree(GetProcessHeap(), 0, text);
}

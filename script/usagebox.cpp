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
  // "\n" becomes CR LF, "\t" a tab, in place (never longer than what they stand for): the
  // box expands tabs to its tab stops, which keeps the switches' descriptions in a column.
  wchar_t *out = text + at;
  for (const wchar_t *unit = text + at; *unit != 0; ++unit) {
    if (unit[0] == L'\\' && unit[1] == L'n') {
      *out++ = L'\r';
      *out++ = L'\n';
      ++unit;
    } else if (unit[0] == L'\\' && unit[1] == L't') {
      *out++ = L'\t';
      ++unit;
    } else {
      *out++ = *unit;
    }
  }
  *out = 0;
  ShowReport(nullptr, text, caption, refused != nullptr ? MB_ICONERROR : MB_ICONINFORMATION);
  HeapFree(GetProcessHeap(), 0, text);
}

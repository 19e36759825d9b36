// errortext.cpp: the extraction's error boxes.
#include "errortext.h"

#include "archiveresult.h"
#include "corebinding.h"
#include "extractstate.h"
#include "runreport.h"

void ShowErrorText(const wchar_t *text) {
  ShowReport(nullptr, EvalVar(text), g_extraction.job.caption, MB_ICONERROR | MB_TOPMOST);
}

void ShowArchiveError(int code) { ShowErrorText(ArchiveErrorText(code)); }

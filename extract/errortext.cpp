// errortext.cpp: the extraction's error boxes.
#include "errortext.h"

#include "archiveresult.h"
#include "corebinding.h"
#include "extractstate.h"
#include "runreport.h"

void ShowErrorText(const wchar_t *text) {
  ShowReport(nullptr, text, g_extraction.job.caption, MB_ICONERROR | MB_TOPMOST);
}

// The message is a template of the package's own (it may hold language keys): evaluated.
void ShowExtractionFailure(int result) {
  int code = result == kExtractArchiveError ? g_extraction.failure.archiveCode : kArchiveFailure;
  ShowErrorText(EvalVar(ArchiveErrorText(code)));
}

// errortext.cpp: the extraction's error boxes.
#include "errortext.h"

#include "archiveresult.h"
#include "corebinding.h"
#include "extractstate.h"
#include "runreport.h"

void ShowErrorText(const wchar_t *text) {
  ShowReport(nullptr, text, g_extraction.job.caption, MB_ICONERROR | MB_TOPMOST);
}

// The message is the language data's, in the user's language.
void ShowExtractionFailure(int result) {
  int code = result == kExtractArchiveError ? g_extraction.failure.archiveCode : kArchiveFailure;
  ShowErrorText(EvalVar(ArchiveErrorKey(code)));
}

// hostevaluation.cpp: the library's language data and evaluation for the host's packer.
#include "hostevaluation.h"

#include "library.h"

// The host has no DllMain: the state starts empty (no variable, no language), and its
// lock is the shim's.
LibraryState g_library;

int HostLoadLanguages(const char *bytes, int size) {
  FreeLanguageData(&g_library.language);
  ReadLanguageBytes(bytes, size, &g_library.language);
  return g_library.language.count;
}

void HostFreeLanguages() { FreeLanguageData(&g_library.language); }

void HostEvaluate(const TextUnit *text, int length, int language, KeyResolvedRoutine keyResolved,
                  void *context, Text *out) {
  LibraryLock lock;
  Evaluation evaluation;
  EvaluationBegin(&evaluation, kEvalStepBudget);
  evaluation.language = language;
  evaluation.keyResolved = keyResolved;
  evaluation.keyContext = context;
  EvaluateAt(&evaluation, text, length, kEvalKeys, 0, out);
}

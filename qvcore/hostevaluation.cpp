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

void HostLanguageKeys(LanguageKeyRoutine routine, void *context) {
  const LanguageData &data = g_library.language;
  for (int i = 0; i < data.count; i++) {
    const TextMap &entries = data.sections[i].entries;
    for (int slot = 0; slot < entries.capacity; slot++)
      if (entries.slots[slot].key != nullptr)
        routine(context, entries.slots[slot].key, StringLength(entries.slots[slot].key));
  }
}

void HostEvaluate(const TextUnit *text, int length, int language, LanguageKeyRoutine keyResolved,
                  void *context, Text *out) {
  LibraryLock lock;
  Evaluation evaluation;
  EvaluationBegin(&evaluation, kEvalStepBudget);
  evaluation.language = language;
  evaluation.keyResolved = keyResolved;
  evaluation.keyContext = context;
  EvaluateAt(&evaluation, text, length, kEvalKeys, 0, out);
}

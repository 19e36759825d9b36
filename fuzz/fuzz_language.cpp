// fuzz_language.cpp: qvlng.dat from arbitrary bytes: decoding, the sections and entries,
// and evaluations of the stub's texts and of every key the file defines, which may refer
// to each other and to variables. Keys that multiply (eight references each, many levels
// deep) must end at the evaluation's step budget: a fan-out that escapes it is a timeout.
#include <stdlib.h>

#include "../qvcore/library.h"
#include "corestate.h"
#include "shim/winshim.h"

namespace {

const wchar_t *const kTexts[] = {
    L"#Next", L"#ErrorUnpacking %QVEXTERR%", L"%QVEXTTEXT%", L"#Confirmreplace",
    L"%CURFILENAME% (%lld #Bytes), #Modified %02d/%02d/%d %02d:%02d", L"#a#b#c#errorcreatefile",
    L"#", L"%", L"%%#%EXTNAME%#",
};

// An eighth of the library's budget: under the sanitizers a step costs some fifty times
// what it does in the library, and an input may run out of steps in each of its sixteen
// evaluations. That the work ends with the steps holds for any number of them.
const int kFuzzSteps = kEvalStepBudget / 8;

// Evaluates text as the library's entry points do, with a budget of its own. A result is
// only ever cut at the length limit or when the steps ran out.
void EvaluateAndCheck(const wchar_t *text, int length) {
  Evaluation evaluation;
  EvaluationBegin(&evaluation, kFuzzSteps);
  Text out;
  TextInit(&out);
  EvaluateAt(&evaluation, text, length, kEvalKeys, 0, &out);
  if (out.length < 0 || out.length > kMaxTextUnits) abort();
  if (out.data != nullptr && out.data[out.length] != 0) abort();
  if (evaluation.stepsLeft < 0 || (out.cut && out.length < kMaxTextUnits && evaluation.stepsLeft > 0)) abort();
  TextFree(&out);
}

// "#key" for every key of the section, one text, blank-separated.
void EvaluateEveryKey(const LanguageSection &section) {
  Text keys;
  TextInit(&keys);
  for (int i = 0; i < section.entries.capacity; i++) {
    const wchar_t *key = section.entries.slots[i].key;
    if (key == nullptr) continue;
    TextAppendUnit(&keys, L'#');
    TextAppendString(&keys, key);
    TextAppendUnit(&keys, L' ');
  }
  EvaluateAndCheck(TextString(&keys), keys.length);
  TextFree(&keys);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InitializeCriticalSection(&g_library.lock);
  TextMapInit(&g_library.variables, false);
  SetFuzzVariable(L"QVEXTTEXT", L"#Extracting");
  SetFuzzVariable(L"EXTNAME", L"Varnelpkg/Data1.cab");
  SetFuzzVariable(L"QVEXTERR", L"11");
  SetFuzzVariable(L"CURFILENAME", L"Data1.cab");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ShimSetFile(data, size);
  LanguageData *language = &g_library.language;
  LoadLanguageFile(L"qvlng.dat", language);
  if (ShimOpenHandles() != 0) abort();
  // The first language, then the last one the file names, as SELLANG picks them.
  for (int pass = 0; pass < 2; pass++) {
    const LanguageSection *section =
        language->count > 0 ? &language->sections[pass == 0 ? 0 : language->count - 1] : nullptr;
    SetFuzzVariable(L"SELLANG", pass == 0 || section == nullptr ? L"English" : section->name);
    for (const wchar_t *text : kTexts) EvaluateAndCheck(text, StringLength(text));
    if (section != nullptr) EvaluateEveryKey(*section);
  }
  FreeLanguageData(language);
  return 0;
}

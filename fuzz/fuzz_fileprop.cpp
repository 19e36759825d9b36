// fuzz_fileprop.cpp: qvfprop.dat from arbitrary bytes, and CheckFileProp over the rules it
// gives for the payload's files: the answer is one of three, and a new path stays within
// the caller's buffer, terminated. The rules also set the variables their references
// reach, as a script's SetVar calls would: a redirect rule whose pattern is a variable
// name ("redirect A > %B%%B%") sets that variable to its new path, a keep rule of one
// ("keep C") sets it empty. So references can multiply through them, down to texts that
// add nothing; every check and evaluation must still end at its step budget (a fan-out
// that escapes it is a timeout).
#include <stdlib.h>

#include "../qvcore/library.h"
#include "../qvcore/qvcore.h"
#include "corestate.h"
#include "shim/winshim.h"

namespace {

const wchar_t *const kPaths[] = {
    L"C:\\Users\\user\\Documents\\Varnel 3.2\\Varnelpkg\\Data1.cab",
    L"C:\\Users\\user\\Documents\\Varnel 3.2\\Varnelpkg\\Varnelsetup.msi",
    L"Z:\\d\\x.pdb", L"\\\\server\\share\\Varnel 3.2\\readme.txt", L"",
};

bool IsVariableName(const wchar_t *text) {
  int length = StringLength(text);
  for (int i = 0; i < length; i++)
    if (!IsNameUnit(text[i])) return false;
  return length > 0;
}

// The variables of this input: the package's two, then those its rules set.
// Returns "%NAME%" for each of them, one text.
void SetRuleVariables(const FilePropRules &rules, Text *references) {
  TextMapFree(&g_library.variables);
  SetFuzzVariable(L"DESTPATH", L"C:\\Users\\user\\Documents\\Varnel 3.2");
  SetFuzzVariable(L"MYDOCDIR", L"C:\\Users\\user\\Documents");
  TextAppendString(references, L"%DESTPATH%\\%MYDOCDIR%");
  for (int i = 0; i < rules.count; i++) {
    const FilePropRule &rule = rules.rules[i];
    if (rule.action == kRuleSkip || !IsVariableName(rule.pattern)) continue;
    SetFuzzVariable(rule.pattern, rule.action == kRuleRedirect ? rule.target : L"");
    TextAppendUnit(references, L'%');
    TextAppendString(references, rule.pattern);
    TextAppendUnit(references, L'%');
  }
}

// A result is only ever cut at the length limit or when the steps ran out.
void EvaluateAndCheck(const Text &text) {
  Evaluation evaluation;
  EvaluationBegin(&evaluation, kEvalStepBudget);
  Text out;
  TextInit(&out);
  EvaluateAt(&evaluation, TextString(&text), text.length, kEvalVariablesOnly, 0, &out);
  if (out.length < 0 || out.length > kMaxTextUnits) abort();
  if (out.data != nullptr && out.data[out.length] != 0) abort();
  if (evaluation.stepsLeft < 0 || (out.cut && out.length < kMaxTextUnits && evaluation.stepsLeft > 0)) abort();
  TextFree(&out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InitializeCriticalSection(&g_library.lock);
  TextMapInit(&g_library.variables, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ShimSetFile(data, size);
  LoadFilePropFile(L"qvfprop.dat", &g_library.fileRules);
  if (ShimOpenHandles() != 0) abort();
  Text references;
  TextInit(&references);
  SetRuleVariables(g_library.fileRules, &references);
  EvaluateAndCheck(references);
  TextFree(&references);
  enum { kUnits = 782 };
  // The stub's buffer, and a small one whose size a new path must respect as well.
  static const int kBufferUnits[] = {kUnits, 48};
  for (int bufferUnits : kBufferUnits) {
    for (const wchar_t *path : kPaths) {
      wchar_t *buffer = (wchar_t *)malloc(sizeof(wchar_t) * bufferUnits);
      int length = StringLength(path);
      if (length >= bufferUnits) length = bufferUnits - 1;
      for (int i = 0; i < length; i++) buffer[i] = path[i];
      buffer[length] = 0;
      int answer = CheckFileProp(0, buffer, bufferUnits * (int)sizeof(wchar_t));
      if (answer != QV_FILEPROP_SKIP && answer != QV_FILEPROP_GO_ON && answer != QV_FILEPROP_REDIRECTED) abort();
      int end = 0;
      while (end < bufferUnits && buffer[end] != 0) end++;
      if (end == bufferUnits) abort();
      if (answer == QV_FILEPROP_REDIRECTED && end == 0) abort();
      free(buffer);
    }
  }
  FreeFilePropRules(&g_library.fileRules);
  return 0;
}

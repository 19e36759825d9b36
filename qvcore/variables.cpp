// variables.cpp: the variable store and the exported operations that set and evaluate
// variables.
#include "library.h"
#include "qvcore.h"

int StoreLiteralVariable(const wchar_t *name, const wchar_t *value, int valueLength) {
  Text escaped;
  TextInit(&escaped);
  AppendEscaped(&escaped, value, valueLength);
  int result;
  {
    LibraryLock lock;
    result = escaped.cut ? 1 : StoreVariable(name, TextString(&escaped), escaped.length);
  }
  TextFree(&escaped);
  return result;
}

// Whether name is one a reference can reach: not empty, and only name units.
static bool IsVariableName(const wchar_t *name) {
  int length = StringLength(name);
  if (length == 0) return false;
  for (int i = 0; i < length; i++)
    if (!IsNameUnit(name[i])) return false;
  return true;
}

extern "C" int WINAPI SetVar(const wchar_t *name, const wchar_t *value) {
  if (!IsVariableName(name)) return 1;
  Text evaluated;
  TextInit(&evaluated);
  int result;
  {
    // Evaluate and store under one lock, so that a value never mixes two states. The
    // escape pairs of literal parts are stored as they are: they stay literal.
    LibraryLock lock;
    Evaluation evaluation;
    EvaluationBegin(&evaluation, kEvalStepBudget);
    EvaluateAt(&evaluation, value != nullptr ? value : L"", StringLength(value),
               kEvalKeys | kEvalKeepEscapes, 0, &evaluated);
    result = evaluated.cut ? 1 : StoreVariable(name, TextString(&evaluated), evaluated.length);
  }
  TextFree(&evaluated);
  return result;
}

extern "C" int WINAPI SetVarLiteral(const wchar_t *name, const wchar_t *value) {
  if (!IsVariableName(name)) return 1;
  return StoreLiteralVariable(name, value != nullptr ? value : L"", StringLength(value));
}

extern "C" const wchar_t *WINAPI EvalVar(const wchar_t *text) {
  Text evaluated;
  TextInit(&evaluated);
  EvaluateLocked(text, &evaluated);
  return KeepEvalResult(&evaluated);
}

extern "C" int WINAPI EvalVarBuf(const wchar_t *text, wchar_t *buffer, int sizeInBytes) {
  if (buffer == nullptr || sizeInBytes < 2) return 0;
  // Evaluate into a text of our own first: the caller may pass the same buffer as text.
  // The result holds no escapes: the cut counts the units the caller receives.
  Text evaluated;
  TextInit(&evaluated);
  EvaluateLocked(text, &evaluated);
  int room = sizeInBytes / 2 - 1;
  int count = evaluated.length < room ? evaluated.length : room;
  // Do not leave half of a surrogate pair at the cut.
  if (count < evaluated.length && count > 0 && evaluated.data[count - 1] >= 0xD800 &&
      evaluated.data[count - 1] <= 0xDBFF)
    count--;
  for (int i = 0; i < count; i++) buffer[i] = evaluated.data[i];
  buffer[count] = 0;
  TextFree(&evaluated);
  return count;
}

// evaluate.cpp: evaluation of texts, the heart of the library: %NAME% references and
// "#key" language keys are replaced, their values evaluated in turn.
//
// A reference is "%", a name of upper-case letters, digits and underscores, and "%". Its
// variable's value replaces it and is evaluated too; an unset variable's reference stays
// as written, both percent signs included, so that a stored text can pick the variable up
// at a later evaluation. A "%" that does not open a reference stays a "%". A key is "#"
// and the letters up to the first non-letter; the selected language's text for it
// replaces it and is evaluated too; a key the language does not hold stays as written.
//
// A value can end up referring to itself (SetVar evaluates, but a variable set later can
// close a cycle), so nesting stops after kMaxEvalDepth levels, leaving the innermost
// reference as text, and every result is limited to kMaxTextUnits.
#include "library.h"

void EvaluateAt(const wchar_t *text, int length, bool resolveKeys, int depth, Text *out) {
  int i = 0;
  while (i < length && !out->cut) {
    wchar_t unit = text[i];
    if (unit == L'%') {
      int end = i + 1;
      while (end < length && IsNameUnit(text[end])) end++;
      if (end == i + 1 || end >= length || text[end] != L'%') {
        TextAppendUnit(out, L'%');
        i++;
        continue;
      }
      const wchar_t *value = FindVariable(text + i + 1, end - i - 1);
      if (value != nullptr && depth < kMaxEvalDepth)
        EvaluateAt(value, StringLength(value), true, depth + 1, out);
      else
        TextAppend(out, text + i, end + 1 - i);
      i = end + 1;
      continue;
    }
    if (unit == L'#' && resolveKeys) {
      int end = i + 1;
      while (end < length && IsKeyUnit(text[end])) end++;
      const wchar_t *entry = end > i + 1 ? FindLanguageText(text + i + 1, end - i - 1) : nullptr;
      if (entry != nullptr && depth < kMaxEvalDepth)
        EvaluateAt(entry, StringLength(entry), true, depth + 1, out);
      else
        TextAppend(out, text + i, end - i);
      i = end;
      continue;
    }
    int run = i + 1;
    while (run < length && text[run] != L'%' && !(text[run] == L'#' && resolveKeys)) run++;
    TextAppend(out, text + i, run - i);
    i = run;
  }
}

void EvaluateLocked(const wchar_t *text, Text *out) {
  LibraryLock lock;
  EvaluateAt(text != nullptr ? text : L"", StringLength(text), true, 0, out);
}

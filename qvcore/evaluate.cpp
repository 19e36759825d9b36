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
// The escape unit (kEscapeUnit) and the unit after it stand for that unit, literally: it
// opens no reference and no key. SetVar keeps such pairs in the value it stores
// (kEvalKeepEscapes), so that a value built from a literal one stays literal however
// often it is evaluated again; every other evaluation gives the unit alone, so no text
// that leaves the library holds the escape. An escape at the very end of a text escapes
// nothing and is dropped; a pair never reaches across the end of a value or key text.
//
// A value can end up referring to itself (SetVar evaluates, but a variable set later can
// close a cycle), so nesting stops after kMaxEvalDepth levels, leaving the innermost
// reference as text, and every result is limited to kMaxTextUnits (counted in the units
// it holds: with the escapes when they are kept, without them otherwise).
//
// Neither limit bounds the work: values of eight references each, sixteen levels deep,
// with empty texts at the leaves, mean 8^16 visits that add nothing to the result. So
// every evaluation also has a budget of steps (struct Evaluation, one per entry point):
// entering a value or language text costs one step and one per unit of it, which covers
// everything the loop below does within it (each unit is looked at at most twice, and a
// name is hashed once). The caller's own text costs nothing: it is read once. When the
// steps run out the result is cut where it stands, exactly like a result that reached
// kMaxTextUnits, and callers treat it so (SetVar refuses it, a rule does not match).
// kEvalStepBudget is 4,194,304 steps, four times the length limit: an evaluation whose
// values produce text reaches the length limit long before the budget, leaving three
// million steps for references to empty or short values (100,000 references to a
// ten-unit value cost 1.1 million); and spending it all takes about ten milliseconds, so
// a runaway text ends well within a second. A call of CheckFileProp is one evaluation
// for all its rules, and a document (ReplaceVarInFile) one for all its references, with
// a budget that grows with its size (replacefile.cpp).
#include "library.h"

void EvaluationBegin(Evaluation *evaluation, int steps) {
  evaluation->stepsLeft = steps;
  evaluation->language = -1;
  evaluation->keyResolved = nullptr;
  evaluation->keyContext = nullptr;
}

void EvaluateAt(Evaluation *evaluation, const TextUnit *text, int length, int mode, int depth,
                Text *out) {
  if (depth > 0) {
    if (length >= evaluation->stepsLeft) {
      evaluation->stepsLeft = 0;
      out->cut = true;
      return;
    }
    evaluation->stepsLeft -= length + 1;
  }
  const bool resolveKeys = (mode & kEvalKeys) != 0;
  const bool keepEscapes = (mode & kEvalKeepEscapes) != 0;
  // Values and language texts nest with keys, in the same treatment of escapes.
  const int nested = kEvalKeys | (mode & kEvalKeepEscapes);
  int i = 0;
  while (i < length && !out->cut) {
    TextUnit unit = text[i];
    if (unit == kEscapeUnit) {
      if (i + 1 < length) {
        if (keepEscapes) TextAppend(out, text + i, 2);
        else TextAppendUnit(out, text[i + 1]);
      }
      i += 2;
      continue;
    }
    if (unit == L'%') {
      int end = i + 1;
      while (end < length && IsNameUnit(text[end])) end++;
      if (end == i + 1 || end >= length || text[end] != L'%') {
        TextAppendUnit(out, L'%');
        i++;
        continue;
      }
      const TextUnit *value = FindVariable(text + i + 1, end - i - 1);
      if (value != nullptr && depth < kMaxEvalDepth)
        EvaluateAt(evaluation, value, StringLength(value), nested, depth + 1, out);
      else
        TextAppend(out, text + i, end + 1 - i);
      i = end + 1;
      continue;
    }
    if (unit == L'#' && resolveKeys) {
      int end = i + 1;
      while (end < length && IsKeyUnit(text[end])) end++;
      const TextUnit *entry = nullptr;
      if (end > i + 1) {
        if (evaluation->language < 0) evaluation->language = SelectedLanguage();
        entry = FindLanguageText(evaluation->language, text + i + 1, end - i - 1);
      }
      if (entry != nullptr && depth < kMaxEvalDepth) {
        if (evaluation->keyResolved != nullptr)
          evaluation->keyResolved(evaluation->keyContext, text + i + 1, end - i - 1);
        EvaluateAt(evaluation, entry, StringLength(entry), nested, depth + 1, out);
      } else {
        TextAppend(out, text + i, end - i);
      }
      i = end;
      continue;
    }
    int run = i + 1;
    while (run < length && text[run] != L'%' && text[run] != kEscapeUnit &&
           !(text[run] == L'#' && resolveKeys))
      run++;
    TextAppend(out, text + i, run - i);
    i = run;
  }
}

void EvaluateLocked(const TextUnit *text, Text *out) {
  LibraryLock lock;
  Evaluation evaluation;
  EvaluationBegin(&evaluation, kEvalStepBudget);
  EvaluateAt(&evaluation, text != nullptr ? text : TEXT_UNITS(""), StringLength(text), kEvalKeys, 0, out);
}

void AppendEscaped(Text *out, const TextUnit *units, int count) {
  int i = 0;
  while (i < count && !out->cut) {
    int run = i;
    while (run < count && units[run] != L'%' && units[run] != L'#' && units[run] != kEscapeUnit) run++;
    TextAppend(out, units + i, run - i);
    if (run == count) break;
    const TextUnit pair[2] = {kEscapeUnit, units[run]};
    TextAppend(out, pair, 2);
    i = run + 1;
  }
  if (count <= 0) TextAppend(out, units, 0); // an empty text is still a text
}

void AppendUnescaped(Text *out, const TextUnit *stored) {
  for (int i = 0; stored != nullptr && stored[i] != 0 && !out->cut; i++) {
    if (stored[i] == kEscapeUnit && stored[++i] == 0) break;
    TextAppendUnit(out, stored[i]);
  }
  TextAppend(out, stored, 0);
}

// conditions.cpp: TestCondition.
#include "conditions.h"

#include "corebinding.h"
#include "numbertext.h"

// Evaluates two script texts into buffers and compares them as texts or as numbers, depending on
// the mode.
enum { kConditionTextUnits = 4096 };

static void LowerAsciiLetters(wchar_t *text) {
  for (; *text != 0; ++text)
    if (*text >= L'A' && *text <= L'Z') *text = (wchar_t)(*text - L'A' + L'a');
}

bool TestCondition(const wchar_t *a, const wchar_t *b, int mode) {
  if (mode < kConditionEqual || mode > kConditionEqualNoCase) return false;
  // One block serves both texts, 4096 units each, so there is a single failure to handle and a
  // single release.
  wchar_t *textA = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, 2 * kConditionTextUnits * sizeof(wchar_t));
  if (textA == nullptr) return false;
  wchar_t *textB = textA + kConditionTextUnits;
  EvalVarBuf(a, textA, kConditionTextUnits * sizeof(wchar_t));
  EvalVarBuf(b, textB, kConditionTextUnits * sizeof(wchar_t));

  bool holds = false;
  if (mode == kConditionEqual) {
    holds = CompareUnits(textA, textB) == 0;
  } else if (mode == kConditionEqualNoCase) {
    LowerAsciiLetters(textA);
    LowerAsciiLetters(textB);
    holds = CompareUnits(textA, textB) == 0;
  } else {
    bool rangeA = false, rangeB = false;
    int64_t numberA = ReadDecimal64(textA, &rangeA);
    int64_t numberB = ReadDecimal64(textB, &rangeB);
    int order;
    // Text without leading digits reads as 0, so two such texts are ordered by their units: "abc"
    // is less than "abd". "0" and "00" also come here, and "0" is less because it ends first.
    if (numberA == 0 && numberB == 0)
      order = CompareUnits(textA, textB);
    else
      order = numberA < numberB ? -1 : (numberA > numberB ? 1 : 0);
    holds = mode == kConditionLess ? order < 0 : order > 0;
  }
  HeapFree(GetProcessHeap(), 0, textA);
  return holds;
}

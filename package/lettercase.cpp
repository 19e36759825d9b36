// lettercase.cpp: the letter-case rule over its table of runs.
#include "lettercase.h"

#include <stdint.h>

// Units first, first + step, ... (count of them) all have the capital unit + delta
// (modulo 65536). Runs are sorted by their first unit and lie apart, so that a unit's run
// is the last one that starts at or before it.
struct LetterCaseRun {
  uint16_t first;
  uint8_t count;
  uint8_t step;
  uint16_t delta;
};

static const LetterCaseRun kLetterCaseRuns[] = {
#include "lettercasetable.inc"
};

char16_t UpcaseNameUnit(char16_t unit) {
  size_t low = 0, high = sizeof kLetterCaseRuns / sizeof kLetterCaseRuns[0];
  while (low < high) { // the first run that starts after unit
    size_t middle = low + (high - low) / 2;
    if (kLetterCaseRuns[middle].first <= unit)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == 0) return unit;
  const LetterCaseRun *run = &kLetterCaseRuns[low - 1];
  unsigned offset = (unsigned)(unit - run->first);
  if (offset % run->step != 0 || offset / run->step >= run->count) return unit;
  return (char16_t)(unit + run->delta);
}

void UpcaseName(char16_t *name, size_t count) {
  for (size_t i = 0; i < count; ++i) name[i] = UpcaseNameUnit(name[i]);
}

bool NamesMatchIgnoringCase(const char16_t *a, const char16_t *b, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (a[i] != b[i] && UpcaseNameUnit(a[i]) != UpcaseNameUnit(b[i])) return false;
  return true;
}

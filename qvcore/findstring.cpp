// findstring.cpp: QVFindString, the search that the package script uses to find its
// command-line switches in %PARAMS%.
#include "library.h"
#include "qvcore.h"

extern "C" const wchar_t *WINAPI QVFindString(const wchar_t *text, const wchar_t *part, int start,
                                               int matchCase) {
  Text haystack, needle;
  TextInit(&haystack);
  TextInit(&needle);
  EvaluateLocked(text, &haystack);
  EvaluateLocked(part, &needle);
  if (matchCase == 0) {
    // The system's case mapping, so that letters beyond A to Z match too (Ä and ä).
    if (haystack.length > 0) CharUpperBuffW(haystack.data, (DWORD)haystack.length);
    if (needle.length > 0) CharUpperBuffW(needle.data, (DWORD)needle.length);
  }
  int first = start < 1 ? 0 : start - 1;
  int found = 0; // 1-based
  if (needle.length == 0) {
    if (first <= haystack.length) found = first + 1; // an empty part is found where asked
  } else {
    for (int i = first; i + needle.length <= haystack.length && found == 0; i++) {
      int k = 0;
      while (k < needle.length && haystack.data[i + k] == needle.data[k]) k++;
      if (k == needle.length) found = i + 1;
    }
  }
  TextFree(&needle);
  TextFree(&haystack);
  wchar_t digits[16];
  _itow(found, digits, 10);
  return KeepFindResult(digits);
}

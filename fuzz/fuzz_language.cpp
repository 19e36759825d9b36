// fuzz_language.cpp: qvlng.dat from arbitrary bytes: decoding, the sections and entries,
// and evaluations of the stub's texts through the keys it defines, which may refer to
// each other and to variables.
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

void CheckText(const Text &text) {
  if (text.length < 0 || text.length > kMaxTextUnits) abort();
  if (text.data != nullptr && text.data[text.length] != 0) abort();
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
    SetFuzzVariable(L"SELLANG", pass == 0 || language->count == 0 ? L"English"
                                                                  : language->sections[language->count - 1].name);
    for (const wchar_t *text : kTexts) {
      Text out;
      TextInit(&out);
      EvaluateAt(text, StringLength(text), true, 0, &out);
      CheckText(out);
      TextFree(&out);
    }
  }
  FreeLanguageData(language);
  return 0;
}

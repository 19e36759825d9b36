// fuzz_fileprop.cpp: qvfprop.dat from arbitrary bytes, and CheckFileProp over the rules it
// gives for the payload's files: the answer is one of three, and a new path stays within
// the caller's buffer, terminated.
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InitializeCriticalSection(&g_library.lock);
  TextMapInit(&g_library.variables, false);
  SetFuzzVariable(L"DESTPATH", L"C:\\Users\\user\\Documents\\Varnel 3.2");
  SetFuzzVariable(L"MYDOCDIR", L"C:\\Users\\user\\Documents");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ShimSetFile(data, size);
  LoadFilePropFile(L"qvfprop.dat", &g_library.fileRules);
  if (ShimOpenHandles() != 0) abort();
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

// fuzz_libraryexports.cpp: qvpack's PE header and export directory reader and its check
// of a runtime library over arbitrary bytes, against what a result must be: a name read
// lies inside the input and is of bounded length, a refusal says why, and a library
// called one the stub can bind exports every operation the binding looks up.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coreoperations.h"
#include "pe/peimage.h"
#include "pe/runtimelibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PeHeaders headers;
  std::string message;
  if (ReadPeHeaders(data, size, &headers, &message) != 0) {
    if (message.empty()) abort();
    return 0;
  }
  std::vector<std::string> names;
  int read = ReadPeExportNames(data, size, headers, &names, &message);
  if (read != 0 && (message.empty() || !names.empty())) abort();
  for (const std::string &name : names)
    if (name.size() > 4096 || name.size() > size || name.find('\0') != std::string::npos) abort();
  std::string why;
  int judged = CheckRuntimeLibrary(data, size, &why);
  if (judged != 0 && why.empty()) abort();
  if (judged == 0) {
    if (read != 0 || (headers.characteristics & kPeFileDll) == 0) abort();
    for (const char *name = kCoreOperationNames; *name != 0; name += strlen(name) + 1)
      if (std::find(names.begin(), names.end(), name) == names.end()) abort();
  }
  return 0;
}

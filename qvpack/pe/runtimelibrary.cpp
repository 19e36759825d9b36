// runtimelibrary.cpp: the runtime library checked against the stub's binding.
#include "pe/runtimelibrary.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "coreoperations.h"
#include "host/hostfiles.h"
#include "pe/peimage.h"

int CheckRuntimeLibrary(const uint8_t *bytes, size_t size, std::string *why) {
  PeHeaders headers;
  std::string fault;
  if (ReadPeHeaders(bytes, size, &headers, &fault) != 0) {
    *why = fault + ": the stub loads a 32-bit DLL for i386";
    return 1;
  }
  if ((headers.characteristics & kPeFileDll) == 0) {
    *why = "a program (EXE), not a library (DLL): the stub loads a DLL";
    return 1;
  }
  std::vector<std::string> exports;
  if (ReadPeExportNames(bytes, size, headers, &exports, &fault) != 0) {
    *why = fault;
    return 1;
  }
  std::string missing;
  for (const char *name = kCoreOperationNames; *name != 0; name += strlen(name) + 1)
    if (std::find(exports.begin(), exports.end(), name) == exports.end())
      missing += (missing.empty() ? "" : ", ") + std::string(name);
  if (!missing.empty()) {
    *why = "it does not export " + missing + ", which the stub binds by name";
    return 1;
  }
  return 0;
}

int CheckRuntimeLibraryFile(const std::string &path, std::string *message) {
  std::vector<uint8_t> library;
  bool tooLarge = false;
  int error = ReadSmallFile(path, kMaxRuntimeLibraryBytes, &library, &tooLarge);
  if (error) {
    *message = path + ": cannot read the runtime library: " + strerror(error);
    return 1;
  }
  std::string why = "larger than 64 MiB";
  if (tooLarge || CheckRuntimeLibrary(library.data(), library.size(), &why) != 0) {
    *message = path + ": not a runtime library the stub can load: " + why;
    return 1;
  }
  return 0;
}

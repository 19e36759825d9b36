// fuzz_packageheader.cpp: ReadPackageHeader over arbitrary bytes as the package file: the
// DOS and PE checks, the section walk and the two header reads behind the overlay.
#include <stdlib.h>

#include "../stub/packageformat.h"
#include "../stub/packageheader.h"
#include "shim/winshim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ShimSetFile(data, size);
  uint32_t overlay = 1;
  uint64_t payloadSize = 1, dataEnd = 1;
  bool read = ReadPackageHeader(L"package.exe", &overlay, &payloadSize, &dataEnd);
  // The file is closed on every path.
  if (ShimOpenHandles() != 0) abort();
  if (read) {
    // Both values came from the 16 bytes behind the magic, which lie within the file.
    if (size < kPeHeadBytes || (uint64_t)overlay + kPackageHeaderSize > size) abort();
    if (payloadSize != ReadLe64(data + overlay + kPackageHeaderPayloadSizeOffset) ||
        dataEnd != ReadLe64(data + overlay + kPackageHeaderDataEndOffset))
      abort();
  }
  // The pure walk agrees with the read about where the overlay starts.
  if (size >= kPeHeadBytes) {
    uint32_t walked = 1;
    bool image = FindOverlayStart(data, kPeHeadBytes, &walked);
    if (read && (!image || walked != overlay)) abort();
  }
  return 0;
}

// fuzz_packageheader.cpp: ReadPackageHeader over arbitrary bytes as the package file: the
// core's overlay walk over the first bytes and the two header reads behind the overlay.
#include <stdlib.h>

#include "../stub/packageheader.h"
#include "overlaywalk.h"
#include "packageformat.h"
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
    if ((uint64_t)overlay + kPackageHeaderSize > size) abort();
    if (payloadSize != ReadLe64(data + overlay + kPackageHeaderPayloadSizeOffset) ||
        dataEnd != ReadLe64(data + overlay + kPackageHeaderDataEndOffset))
      abort();
  }
  // The stub reads its header where qvpack's walk (the same core) says the image ends,
  // and nowhere else: on a whole head, one finds the header exactly when the other does.
  uint32_t walked = 1;
  bool image = FindOverlayStart(data, size < kPeHeadBytes ? size : kPeHeadBytes, &walked) == kStubImageOk;
  if (read && (!image || walked != overlay)) abort();
  if (size >= kPeHeadBytes && image && (uint64_t)walked + kPackageHeaderSize <= size && !read) abort();
  return 0;
}

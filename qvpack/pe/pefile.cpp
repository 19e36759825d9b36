// pefile.cpp: the stub image checks and their messages, over the core's overlay walk.
//
// The walk is the stub's own (package/overlaywalk.cpp), so the packer refuses every image
// on which the stub would land somewhere else than the real end of the image.
#include "pe/pefile.h"

int CheckStubImage(const uint8_t *head, size_t headSize, uint64_t fileLength, uint32_t *overlayStart) {
  int result = FindOverlayStart(head, headSize, overlayStart);
  if (result != kStubImageOk) return result;
  if (fileLength != *overlayStart) {
    result = fileLength > *overlayStart ? kStubImageHasOverlay : kStubImageTruncated;
    *overlayStart = 0;
  }
  return result;
}

const char *StubImageResultText(int result) {
  switch (result) {
  case kStubImageOk: return "a PE32 i386 image without overlay";
  case kStubImageTooShort: return "too short to be a PE image";
  case kStubImageNoMz: return "not a PE image (no MZ header)";
  case kStubImageBadLfanew: return "the PE header offset (e_lfanew) lies outside the first 3848 bytes";
  case kStubImageNoPeSignature: return "not a PE image (no PE signature at e_lfanew)";
  case kStubImageNotI386: return "not an i386 image (machine is not 0x14C)";
  case kStubImageOptionalHeaderSize: return "the optional header is not 224 bytes long";
  case kStubImageNotPe32: return "not a PE32 image (optional header magic is not 0x10B)";
  case kStubImageSectionTableOutside: return "the section table does not fit in the first 4096 bytes";
  case kStubImageNoRawData: return "no section has raw data";
  case kStubImageRawDataTooFar: return "a section's raw data ends beyond 4 GiB";
  case kStubImageHasOverlay:
    return "the file already has data behind its last section (an overlay): it is a package or was "
           "signed, not a bare stub";
  case kStubImageTruncated: return "the file ends before its last section's raw data (truncated)";
  }
  return "unknown PE check result";
}

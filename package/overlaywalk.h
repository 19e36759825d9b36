// overlaywalk.h: where a package's data begin behind the stub image, read from the image's
// section table. The stub finds its own overlay with it, qvpack checks stub images and
// reads packages with it, so both land on the same byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum OverlayWalkResult {
  kStubImageOk = 0,
  kStubImageTooShort,            // shorter than a DOS header
  kStubImageNoMz,                // no "MZ" at the start
  kStubImageBadLfanew,           // e_lfanew puts the PE headers outside the first 4096 bytes
  kStubImageNoPeSignature,       // no "PE\0\0" at e_lfanew
  kStubImageNotI386,             // machine is not 0x14C
  kStubImageOptionalHeaderSize,  // optional header is not the 224-byte form of a PE32 image
  kStubImageNotPe32,             // optional header magic is not 0x10B
  kStubImageSectionTableOutside, // section table does not fit in the first 4096 bytes
  kStubImageNoRawData,           // no section has raw data, so there is no overlay start
  kStubImageRawDataTooFar,       // a section's raw data ends beyond 4 GiB
  kStubImageHasOverlay,          // (qvpack) the file goes on past its last section's raw data
  kStubImageTruncated            // (qvpack) the file ends before its last section's raw data
};

// Finds the overlay start from the first bytes of a PE32 i386 image (at most 4096 are
// looked at): the end of the raw data of the section with the greatest PointerToRawData,
// the earlier one on a tie. Returns an OverlayWalkResult; *overlayStart is 0 unless the
// result is kStubImageOk.
int FindOverlayStart(const uint8_t *head, size_t headSize, uint32_t *overlayStart);

// pefile.h: checks a stub image and finds where its overlay starts, the way the stub does.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum StubImageResult {
  kStubImageOk = 0,
  kStubImageTooShort,            // shorter than a DOS header
  kStubImageNoMz,                // no "MZ" at the start
  kStubImageBadLfanew,           // e_lfanew puts the PE headers outside the first 4096 bytes
  kStubImageNoPeSignature,       // no "PE\0\0" at e_lfanew
  kStubImageNotI386,             // machine is not 0x14C
  kStubImageOptionalHeaderSize,  // optional header is not the 224-byte form the stub assumes
  kStubImageNotPe32,             // optional header magic is not 0x10B
  kStubImageSectionTableOutside, // section table does not fit in the first 4096 bytes
  kStubImageNoRawData,           // no section has raw data, so there is no overlay start
  kStubImageRawDataTooFar,       // a section's raw data ends beyond 4 GiB
  kStubImageHasOverlay,          // the file goes on past its last section's raw data
  kStubImageTruncated            // the file ends before its last section's raw data
};

// Finds the overlay start from the first bytes of an image (at most 4096 are looked at):
// the section with the greatest PointerToRawData, the earlier one on a tie, decides it.
// Returns a StubImageResult; *overlayStart is 0 unless the result is kStubImageOk.
int FindOverlayStart(const uint8_t *head, size_t headSize, uint32_t *overlayStart);

// As FindOverlayStart, and also requires the file to end exactly at the overlay start:
// a stub that already carries an overlay, or is cut short, cannot take a package.
int CheckStubImage(const uint8_t *head, size_t headSize, uint64_t fileLength, uint32_t *overlayStart);

// An English sentence for a StubImageResult.
const char *StubImageResultText(int result);

// pefile.cpp: PE32 header checks and the overlay start of a stub image.
//
// The stub reads its first 4096 bytes, takes the section table at e_lfanew + 248 without
// looking at SizeOfOptionalHeader, and ends its image where the section with the greatest
// PointerToRawData ends. The packer refuses every image on which that walk would land
// somewhere else than the real end of the image.
#include "pefile.h"

#include "packageformat.h"

enum {
  kPeMachineOffset = 4,               // from the PE signature
  kPeSizeOfOptionalHeaderOffset = 20, // from the PE signature
  kPeOptionalMagicOffset = 24,        // from the PE signature
  kPeMachineI386 = 0x14C,
  kPeOptionalMagicPe32 = 0x10B,
  kPeOptionalHeaderSize32 = 224
};

int FindOverlayStart(const uint8_t *head, size_t headSize, uint32_t *overlayStart) {
  *overlayStart = 0;
  if (headSize > kPeHeadBytes) headSize = kPeHeadBytes;
  if (headSize < kPeLfanewOffset + 4) return kStubImageTooShort;
  if (head[0] != 'M' || head[1] != 'Z') return kStubImageNoMz;

  uint32_t lfanew = ReadLe32(head + kPeLfanewOffset);
  if (lfanew >= kPeLfanewLimit || lfanew + kPeSectionTableOffset > headSize) return kStubImageBadLfanew;
  const uint8_t *pe = head + lfanew;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return kStubImageNoPeSignature;
  if (ReadLe16(pe + kPeMachineOffset) != kPeMachineI386) return kStubImageNotI386;
  if (ReadLe16(pe + kPeSizeOfOptionalHeaderOffset) != kPeOptionalHeaderSize32)
    return kStubImageOptionalHeaderSize;
  if (ReadLe16(pe + kPeOptionalMagicOffset) != kPeOptionalMagicPe32) return kStubImageNotPe32;

  uint32_t sectionCount = ReadLe16(pe + kPeNumberOfSectionsOffset);
  size_t tableStart = (size_t)lfanew + kPeSectionTableOffset;
  if (tableStart + (size_t)sectionCount * kPeSectionHeaderSize > headSize)
    return kStubImageSectionTableOutside;

  uint32_t greatestPointer = 0;
  uint64_t end = 0;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint8_t *section = head + tableStart + (size_t)i * kPeSectionHeaderSize;
    uint32_t pointer = ReadLe32(section + kPeSectionRawPointerOffset);
    if (pointer > greatestPointer) {
      greatestPointer = pointer;
      end = (uint64_t)pointer + ReadLe32(section + kPeSectionRawSizeOffset);
    }
  }
  if (greatestPointer == 0) return kStubImageNoRawData;
  // The stub adds in 32 bits; an end past 4 GiB would wrap there.
  if (end > 0xFFFFFFFFu) return kStubImageRawDataTooFar;
  *overlayStart = (uint32_t)end;
  return kStubImageOk;
}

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

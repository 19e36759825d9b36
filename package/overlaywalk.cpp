// overlaywalk.cpp: the section-table walk that ends the stub image.
//
// The section table is taken at e_lfanew + 248, the place it has in a PE32 image; images
// of any other form are refused rather than walked, so that the stub and qvpack never
// disagree about where an image ends.
#include "overlaywalk.h"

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
  if (ReadLe16(pe + kPeSizeOfOptionalHeaderOffset) != kPeOptionalHeaderSize32) return kStubImageOptionalHeaderSize;
  if (ReadLe16(pe + kPeOptionalMagicOffset) != kPeOptionalMagicPe32) return kStubImageNotPe32;

  uint32_t sectionCount = ReadLe16(pe + kPeNumberOfSectionsOffset);
  size_t tableStart = (size_t)lfanew + kPeSectionTableOffset;
  if (tableStart + (size_t)sectionCount * kPeSectionHeaderSize > headSize) return kStubImageSectionTableOutside;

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
  // Offsets in the package are 32-bit from here on; an end past 4 GiB would wrap.
  if (end > 0xFFFFFFFFu) return kStubImageRawDataTooFar;
  *overlayStart = (uint32_t)end;
  return kStubImageOk;
}

// fuzz_attributes.cpp: qvpack's attribute rewrite of a 7z archive's plain header over
// arbitrary bytes as the archive, checked against the SDK's reader.
//
// Both CRCs of the start header are made right for the bytes first (unless the minor
// version byte is odd, which leaves them as they came), so that the mutations reach the
// header walk rather than stop at its checksum.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "crc32.h"
#include "packageformat.h"
#include "sdkmemoryarchive.h"
#include "sevenzip/archiveattributes.h"

namespace {

// A lying header asks for any size: more than an input of this target can describe is
// refused as a failed allocation, which the reader reports as too little memory.
enum : size_t { kLargestBlock = 64u << 20 };
void *AllocateBlock(ISzAllocPtr, size_t size) { return size == 0 || size > kLargestBlock ? nullptr : malloc(size); }
void ReleaseBlock(ISzAllocPtr, void *block) { free(block); }
const ISzAlloc kAllocator = {AllocateBlock, ReleaseBlock};

// The SDK's view of one archive image: per entry, whether it stores attributes and which.
struct SdkView {
  bool opened;
  uint32_t files;
  std::vector<int64_t> attributes; // -1 where none is stored
};

SdkView ReadWithSdk(const std::vector<uint8_t> &image) {
  static SdkMemoryArchive archive;
  SdkView view = {SdkMemoryArchiveOpen(&archive, image.data(), image.size(), &kAllocator) == SZ_OK, 0, {}};
  const CSzArEx &database = archive.database;
  if (view.opened) {
    view.files = database.NumFiles;
    for (uint32_t i = 0; i < database.NumFiles; ++i)
      view.attributes.push_back(SzBitWithVals_Check(&database.Attribs, i) ? (int64_t)database.Attribs.Vals[i] : -1);
  }
  SdkMemoryArchiveClose(&archive, &kAllocator);
  return view;
}

void WriteLe32(uint8_t *bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

// Makes both CRCs of the start header agree with the bytes, where the next header lies
// inside the image.
void FixChecksums(std::vector<uint8_t> *image) {
  uint8_t *start = image->data();
  if (image->size() < kSevenZipStartHeaderSize || (start[7] & 1)) return;
  uint64_t offset = ReadLe64(start + 12), size = ReadLe64(start + 20);
  uint64_t room = image->size() - kSevenZipStartHeaderSize;
  if (offset <= room && size <= room - offset)
    WriteLe32(start + 28, Crc32Compute(start + kSevenZipStartHeaderSize + offset, (size_t)size));
  WriteLe32(start + kSevenZipStartHeaderCrcOffset,
            Crc32Compute(start + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Crc32Prepare();
  std::vector<uint8_t> original(data, data + size);
  FixChecksums(&original);
  std::vector<uint8_t> image = original;
  AttributeRewrite rewrite;
  int result = RewriteArchiveImageAttributes(image.data(), image.size(), &rewrite);
  // A refused archive is left as it was.
  if (result != kSevenZipOk) {
    if (image != original) abort();
    return 0;
  }
  if (rewrite.changedCount > rewrite.attributeCount || rewrite.attributeCount > rewrite.fileCount) abort();

  // Only the attribute values in the next header and the two CRCs that cover them change.
  uint64_t headerOffset = kSevenZipStartHeaderSize + ReadLe64(original.data() + 12);
  uint64_t headerSize = ReadLe64(original.data() + 20);
  for (size_t i = 0; i < image.size(); ++i) {
    bool inHeader = i >= headerOffset && i - headerOffset < headerSize;
    bool crc = (i >= kSevenZipStartHeaderCrcOffset && i < kSevenZipStartHeaderCrcOffset + 4) || (i >= 28 && i < 32);
    if (image[i] != original[i] && !inHeader && !crc) abort();
  }

  // Done once, there is nothing left to do.
  std::vector<uint8_t> again = image;
  AttributeRewrite second;
  if (RewriteArchiveImageAttributes(again.data(), again.size(), &second) != kSevenZipOk || again != image ||
      second.changedCount != 0 || second.fileCount != rewrite.fileCount ||
      second.attributeCount != rewrite.attributeCount)
    abort();

  // What the SDK reads from the rewritten archive is what it read before, each stored
  // value without its unix extension, and the rewrite saw the entries the SDK sees.
  SdkView before = ReadWithSdk(original);
  if (!before.opened) return 0;
  SdkView after = ReadWithSdk(image);
  if (!after.opened || after.files != before.files || before.files != rewrite.fileCount) abort();
  uint64_t stored = 0, changed = 0;
  for (uint32_t i = 0; i < before.files; ++i) {
    int64_t was = before.attributes[i], now = after.attributes[i];
    if ((was < 0) != (now < 0)) abort();
    if (was < 0) continue;
    ++stored;
    if (was & 0x8000) ++changed;
    if (now != ((was & 0x8000) ? (was & 0x7FFF) : was)) abort();
  }
  if (stored != rewrite.attributeCount || changed != rewrite.changedCount) abort();
  return 0;
}

// runtimesearch.cpp: the signature search for the runtime archive behind the payload.
#include "runtimesearch.h"

#include "crc32.h"
#include "packageformat.h"

static bool IsStartHeader(const uint8_t *at) {
  for (int k = 0; k < kSevenZipSignatureSize; ++k)
    if (at[k] != kSevenZipSignature[k]) return false;
  return Crc32Compute(at + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize) ==
         ReadLe32(at + kSevenZipStartHeaderCrcOffset);
}

bool FindRuntimeArchive(const ByteSource *source, uint64_t startPosition, uint8_t *window, size_t windowSize,
                        uint64_t *found) {
  if (windowSize <= kSevenZipStartHeaderSize) return false;
  // The last 32 bytes of each window are carried over, so that a start header that
  // straddles two reads is still seen whole.
  size_t held = 0;
  uint64_t windowStart = startPosition;
  for (;;) {
    do {
      size_t size = windowSize - held;
      if (source->readNext(source->context, window + held, &size) != 0 || size == 0) return false;
      held += size;
    } while (held <= kSevenZipStartHeaderSize);

    for (size_t i = 0; i < held - kSevenZipStartHeaderSize; ++i) {
      if (window[i] == kSevenZipSignature[0] && IsStartHeader(window + i)) {
        *found = windowStart + i;
        return true;
      }
    }
    windowStart += held - kSevenZipStartHeaderSize;
    for (size_t k = 0; k < kSevenZipStartHeaderSize; ++k) window[k] = window[held - kSevenZipStartHeaderSize + k];
    held = kSevenZipStartHeaderSize;
  }
}

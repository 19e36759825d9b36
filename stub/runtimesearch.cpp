// runtimesearch.cpp: the signature search for the runtime archive behind the payload
// archive. It uses nothing of Windows, so that it also builds natively for the fuzzer.
#include "runtimesearch.h"

#include "packageformat.h"

bool FindRuntimeArchive(CSzFile *file, uint64_t startPosition, uint64_t *found) {
  UInt64 length = 0;
  if (File_GetLength(file, &length) != 0) return false;
  Int64 position = (Int64)startPosition;
  if (File_Seek(file, &position, SZ_SEEK_SET) != 0) return false;

  // One fixed window; the last 32 bytes are carried over so that a start header that
  // straddles two reads is still seen whole.
  static Byte window[kSearchWindowSize];
  size_t held = 0;
  uint64_t windowStart = startPosition;
  for (;;) {
    do {
      size_t size = kSearchWindowSize - held;
      if (File_Read(file, window + held, &size) != 0 || size == 0) return false;
      held += size;
    } while (held <= kSevenZipStartHeaderSize);

    for (size_t i = 0; i < held - kSevenZipStartHeaderSize; ++i) {
      if (window[i] != kSevenZipSignature[0]) continue;
      bool signature = true;
      for (int k = 1; k < kSevenZipSignatureSize; ++k)
        if (window[i + k] != kSevenZipSignature[k]) signature = false;
      if (!signature) continue;
      if (CrcCalc(window + i + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize) ==
          ReadLe32(window + i + kSevenZipStartHeaderCrcOffset)) {
        *found = windowStart + i;
        return true;
      }
    }
    windowStart += held - kSevenZipStartHeaderSize;
    for (size_t k = 0; k < kSevenZipStartHeaderSize; ++k) window[k] = window[held - kSevenZipStartHeaderSize + k];
    held = kSevenZipStartHeaderSize;
  }
}

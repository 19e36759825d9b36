// packageheader.cpp: the package header behind the overlay start of the stub's own image.
#include "packageheader.h"

#include "overlaywalk.h"
#include "packageformat.h"

// Reads exactly size bytes; false on an error or a short read.
static bool ReadExactly(HANDLE file, void *buffer, DWORD size) {
  DWORD done = 0;
  // At the end of the file ReadFile succeeds with fewer bytes, so only the count reveals a
  // truncated file.
  return ReadFile(file, buffer, size, &done, nullptr) && done == size;
}

// The outputs are filled as reading proceeds, so a later failure can leave earlier ones nonzero;
// rely on them only after true.
bool ReadPackageHeader(const wchar_t *packagePath, uint32_t *overlayStart, uint64_t *payloadSize,
                       uint64_t *dataEnd) {
  *overlayStart = 0;
  *payloadSize = 0;
  *dataEnd = 0;
  HANDLE file = CreateFileW(packagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;

  bool ok = false;
  uint8_t head[kPeHeadBytes];
  uint8_t field[8];
  uint32_t overlay = 0;
  // The loop body runs once; each break jumps to the shared CloseHandle with ok still false.
  do {
    if (!ReadExactly(file, head, sizeof head)) break;
    if (FindOverlayStart(head, sizeof head, &overlay) != kStubImageOk) break;
    *overlayStart = overlay;
    LARGE_INTEGER position;
    // Widening before the addition keeps an overlay near 4 GB from wrapping around in 32 bits.
    position.QuadPart = (LONGLONG)overlay + kPackageHeaderPayloadSizeOffset;
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) break;
    if (!ReadExactly(file, field, sizeof field)) break;
    *payloadSize = ReadLe64(field);
    // No seek is needed: this field directly follows the payload size.
    if (!ReadExactly(file, field, sizeof field)) break;
    *dataEnd = ReadLe64(field);
    ok = true;
  } while (false);

  CloseHandle(file);
  return ok;
}

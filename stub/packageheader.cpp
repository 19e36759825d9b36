// packageheader.cpp: the overlay search over the PE section table and the header reads.
#include "packageheader.h"

#include "packageformat.h"

bool FindOverlayStart(const uint8_t *head, size_t headSize, uint32_t *overlayStart) {
  *overlayStart = 0;
  if (headSize < kPeHeadBytes) return false;
  if (head[0] != 'M' || head[1] != 'Z') return false;
  uint32_t lfanew = ReadLe32(head + kPeLfanewOffset);
  if (lfanew >= kPeLfanewLimit) return false;
  const uint8_t *pe = head + lfanew;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;

  // The section table follows the 224-byte optional header of a PE32 image; the
  // optional header's own size field is not consulted.
  uint32_t sections = ReadLe16(pe + kPeNumberOfSectionsOffset);
  uint32_t tableStart = lfanew + kPeSectionTableOffset;
  if (tableStart + sections * kPeSectionHeaderSize > kPeHeadBytes) return false;

  uint32_t greatestPointer = 0;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t *section = head + tableStart + i * kPeSectionHeaderSize;
    uint32_t pointer = ReadLe32(section + kPeSectionRawPointerOffset);
    if (pointer > greatestPointer) {
      greatestPointer = pointer;
      *overlayStart = pointer + ReadLe32(section + kPeSectionRawSizeOffset);
    }
  }
  return true;
}

// Reads exactly size bytes; false on an error or a short read.
static bool ReadExactly(HANDLE file, void *buffer, DWORD size) {
  DWORD done = 0;
  return ReadFile(file, buffer, size, &done, nullptr) && done == size;
}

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
  do {
    if (!ReadExactly(file, head, sizeof head)) break;
    if (!FindOverlayStart(head, sizeof head, &overlay)) break;
    *overlayStart = overlay;
    LARGE_INTEGER position;
    position.QuadPart = (LONGLONG)overlay + kPackageHeaderPayloadSizeOffset;
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) break;
    if (!ReadExactly(file, field, sizeof field)) break;
    *payloadSize = ReadLe64(field);
    if (!ReadExactly(file, field, sizeof field)) break;
    *dataEnd = ReadLe64(field);
    ok = true;
  } while (false);

  CloseHandle(file);
  return ok;
}

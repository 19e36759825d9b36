// headerpacking.cpp: compresses a 7z archive's plain header with the LZMA SDK's encoder
// and writes the encoded-header record that points the readers at it.
#include "sevenzip/headerpacking.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include "LzmaEnc.h"
}

#include "sevenzip/archiveattributes.h"
#include "crc32.h"
#include "host/hostfiles.h"
#include "packageformat.h"

enum {
  kIdEnd = 0x00,
  kIdPackInfo = 0x06,
  kIdUnpackInfo = 0x07,
  kIdSize = 0x09,
  kIdCrc = 0x0A,
  kIdFolder = 0x0B,
  kIdCodersUnpackSize = 0x0C,
  kIdEncodedHeader = 0x17,
  kStartHeaderNextOffset = 12,
  kStartHeaderNextSize = 20,
  kStartHeaderNextCrc = 28,
  kLzmaPropsSize = LZMA_PROPS_SIZE,
  kSmallestDictionary = 1 << 12
};

static const uint8_t kLzmaMethodId[3] = {0x03, 0x01, 0x01};

static void *AllocateForEncoder(ISzAllocPtr, size_t size) { return size ? malloc(size) : nullptr; }
static void FreeForEncoder(ISzAllocPtr, void *address) { free(address); }
static const ISzAlloc kEncoderAllocator = {AllocateForEncoder, FreeForEncoder};

// A 7z number: as many leading one bits in the first byte as bytes follow (little
// endian), the first byte's remaining bits the highest part of the value.
static void AppendNumber(std::vector<uint8_t> *out, uint64_t value) {
  int extra = 0;
  while (extra < 8 && value >= (uint64_t)1 << (7 * (extra + 1))) ++extra;
  uint8_t first = (uint8_t)(0xFF00 >> extra);
  if (extra < 8) first |= (uint8_t)(value >> (8 * extra));
  out->push_back(first);
  for (int i = 0; i < extra; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

static void StoreLe32(uint8_t *bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

static void StoreLe64(uint8_t *bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

// The LZMA stream of the header: one thread and a dictionary no larger than the header,
// so that the same header always gives the same bytes and decoding needs little memory.
static int CompressHeader(const uint8_t *header, size_t headerSize, std::vector<uint8_t> *packed,
                          uint8_t props[kLzmaPropsSize]) {
  CLzmaEncProps settings;
  LzmaEncProps_Init(&settings);
  settings.level = 9;
  settings.dictSize = kSmallestDictionary;
  while (settings.dictSize < headerSize && settings.dictSize < (1u << 26)) settings.dictSize <<= 1;
  settings.fb = 273;
  settings.numThreads = 1;
  settings.writeEndMark = 0;
  CLzmaEncHandle encoder = LzmaEnc_Create(&kEncoderAllocator);
  if (encoder == nullptr) return kSevenZipUnsupported;
  SizeT propsSize = kLzmaPropsSize;
  SRes result = LzmaEnc_SetProps(encoder, &settings);
  if (result == SZ_OK) result = LzmaEnc_WriteProperties(encoder, props, &propsSize);
  // Incompressible input grows by a little over 1/64 at most.
  packed->resize(headerSize + headerSize / 32 + 1024);
  SizeT packedSize = packed->size();
  if (result == SZ_OK)
    result = LzmaEnc_MemEncode(encoder, packed->data(), &packedSize, header, headerSize, 0, nullptr,
                               &kEncoderAllocator, &kEncoderAllocator);
  LzmaEnc_Destroy(encoder, &kEncoderAllocator, &kEncoderAllocator);
  if (result != SZ_OK || propsSize != kLzmaPropsSize) return kSevenZipUnsupported;
  packed->resize(packedSize);
  return kSevenZipOk;
}

int PackHeaderBytes(uint8_t *startHeader, uint64_t headerOffset, const uint8_t *header, size_t headerSize,
                    std::vector<uint8_t> *tail, HeaderPacking *packing) {
  *packing = HeaderPacking{headerSize, headerSize, false};
  tail->clear();
  if (headerOffset < kSevenZipStartHeaderSize) return kSevenZipCorrupt;
  if (Crc32Compute(header, headerSize) != ReadLe32(startHeader + kStartHeaderNextCrc)) return kSevenZipHeaderCrc;
  if (headerSize == 0 || header[0] != 0x01) return kSevenZipEncodedHeader; // not a plain header

  std::vector<uint8_t> packed;
  uint8_t props[kLzmaPropsSize] = {};
  int result = CompressHeader(header, headerSize, &packed, props);
  if (result != kSevenZipOk) return result;

  // Positions in a 7z header count from the end of the start header.
  uint64_t packPosition = headerOffset - kSevenZipStartHeaderSize;
  std::vector<uint8_t> record = {kIdEncodedHeader, kIdPackInfo};
  AppendNumber(&record, packPosition);
  AppendNumber(&record, 1); // packed streams
  record.push_back(kIdSize);
  AppendNumber(&record, packed.size());
  record.push_back(kIdEnd);
  record.insert(record.end(), {kIdUnpackInfo, kIdFolder, 1 /* folders */, 0 /* not external */, 1 /* coders */,
                               (uint8_t)(0x20 | sizeof kLzmaMethodId) /* simple coder with properties */});
  record.insert(record.end(), kLzmaMethodId, kLzmaMethodId + sizeof kLzmaMethodId);
  record.push_back(kLzmaPropsSize);
  record.insert(record.end(), props, props + kLzmaPropsSize);
  record.push_back(kIdCodersUnpackSize);
  AppendNumber(&record, headerSize);
  record.insert(record.end(), {kIdCrc, 1 /* all defined */, 0, 0, 0, 0});
  StoreLe32(&record[record.size() - 4], Crc32Compute(header, headerSize));
  record.push_back(kIdEnd); // unpack info
  record.push_back(kIdEnd); // streams info

  // A handful of entries compress to about what the record costs: those stay plain.
  if (packed.size() + record.size() >= headerSize) return kSevenZipOk;

  tail->swap(packed);
  tail->insert(tail->end(), record.begin(), record.end());
  StoreLe64(startHeader + kStartHeaderNextOffset, packPosition + (tail->size() - record.size()));
  StoreLe64(startHeader + kStartHeaderNextSize, record.size());
  StoreLe32(startHeader + kStartHeaderNextCrc, Crc32Compute(record.data(), record.size()));
  StoreLe32(startHeader + kSevenZipStartHeaderCrcOffset,
            Crc32Compute(startHeader + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize));
  packing->storedSize = tail->size();
  packing->compressed = true;
  return kSevenZipOk;
}

int PackArchiveFileHeader(const char *path, HeaderPacking *packing, int *systemError) {
  *packing = HeaderPacking{};
  *systemError = 0;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *systemError = errno;
    return kSevenZipOpenFailed;
  }
  ArchiveFileHeaders headers;
  std::vector<uint8_t> tail;
  int result = ReadArchiveFileHeaders(fd, &headers, systemError);
  // The header must be the archive's last bytes: what follows it would be cut off.
  if (result == kSevenZipOk && headers.headerOffset + headers.header.size() != headers.fileSize)
    result = kSevenZipUnsupported;
  if (result == kSevenZipOk)
    result = PackHeaderBytes(headers.startHeader, headers.headerOffset, headers.header.data(), headers.header.size(),
                             &tail, packing);
  if (result == kSevenZipOk && packing->compressed) {
    // The tail is shorter than the header it replaces: written, then the rest cut off,
    // then the start header that points at it.
    *systemError = WriteFileAt(fd, tail.data(), tail.size(), (off_t)headers.headerOffset);
    if (*systemError == 0 && ftruncate(fd, (off_t)(headers.headerOffset + tail.size())) != 0) *systemError = errno;
    if (*systemError == 0) *systemError = WriteFileAt(fd, headers.startHeader, sizeof headers.startHeader, 0);
    if (*systemError) result = kSevenZipWriteFailed;
  }
  if (close(fd) != 0 && result == kSevenZipOk) {
    *systemError = errno;
    result = kSevenZipWriteFailed;
  }
  return result;
}

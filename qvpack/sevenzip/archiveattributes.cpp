// archiveattributes.cpp: walks a plain 7z header up to its file properties and strips the
// unix extension from the stored attributes.
//
// Streams info has no length prefix, so the whole of it is parsed to find where the files
// info begins. Every read is checked against the header's end: a malformed header is
// refused, never read past. Anything this walk does not know (encoded header, additional
// streams, external data) is refused too, so that no archive leaves here half understood.
#include "sevenzip/archiveattributes.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "crc32.h"
#include "host/hostfiles.h"
#include "packageformat.h"

enum {
  kIdEnd = 0x00,
  kIdHeader = 0x01,
  kIdArchiveProperties = 0x02,
  kIdAdditionalStreamsInfo = 0x03,
  kIdMainStreamsInfo = 0x04,
  kIdFilesInfo = 0x05,
  kIdPackInfo = 0x06,
  kIdUnpackInfo = 0x07,
  kIdSubStreamsInfo = 0x08,
  kIdSize = 0x09,
  kIdCrc = 0x0A,
  kIdFolder = 0x0B,
  kIdCodersUnpackSize = 0x0C,
  kIdNumUnpackStream = 0x0D,
  kIdWinAttributes = 0x15,
  kIdEncodedHeader = 0x17
};

enum {
  kMaxCodersInFolder = 64,  // the 7z reader's own limits
  kMaxStreamsOfCoder = 64,
  kAttributeUnixExtension = 0x8000,
  kStartHeaderVersionOffset = 6,
  kStartHeaderNextOffset = 12,
  kStartHeaderNextSize = 20,
  kStartHeaderNextCrc = 28
};

struct HeaderCursor {
  uint8_t *data;
  size_t size;
  size_t pos;
};

static size_t RemainingBytes(const HeaderCursor *cursor) { return cursor->size - cursor->pos; }

static int ReadHeaderByte(HeaderCursor *cursor, uint8_t *value) {
  if (RemainingBytes(cursor) < 1) return kSevenZipCorrupt;
  *value = cursor->data[cursor->pos++];
  return kSevenZipOk;
}

// A 7z number: the count of leading one bits of the first byte says how many bytes follow.
static int ReadHeaderNumber(HeaderCursor *cursor, uint64_t *value) {
  uint8_t first = 0;
  int result = ReadHeaderByte(cursor, &first);
  if (result != kSevenZipOk) return result;
  int extra = 0;
  while (extra < 8 && (first & (0x80 >> extra))) ++extra;
  if (RemainingBytes(cursor) < (size_t)extra) return kSevenZipCorrupt;
  uint64_t low = 0;
  for (int i = 0; i < extra; ++i) low |= (uint64_t)cursor->data[cursor->pos++] << (8 * i);
  uint64_t high = extra < 7 ? (uint64_t)(first & (0xFF >> (extra + 1))) << (8 * extra) : 0;
  *value = low | high;
  return kSevenZipOk;
}

static int SkipHeaderBytes(HeaderCursor *cursor, uint64_t count) {
  if (count > RemainingBytes(cursor)) return kSevenZipCorrupt;
  cursor->pos += (size_t)count;
  return kSevenZipOk;
}

// Each number takes at least one byte, so a huge count runs out of header quickly.
static int SkipHeaderNumbers(HeaderCursor *cursor, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t ignored = 0;
    int result = ReadHeaderNumber(cursor, &ignored);
    if (result != kSevenZipOk) return result;
  }
  return kSevenZipOk;
}

static int ExpectHeaderId(HeaderCursor *cursor, uint64_t id) {
  uint64_t value = 0;
  int result = ReadHeaderNumber(cursor, &value);
  if (result != kSevenZipOk) return result;
  return value == id ? kSevenZipOk : kSevenZipUnsupported;
}

static bool IsBitSet(const uint8_t *bits, uint64_t index) {
  return (bits[index >> 3] & (0x80 >> (index & 7))) != 0;
}

// "AllAreDefined" byte, then a bit vector when not all are. *bits stays null when all are.
static int ReadDefinedVector(HeaderCursor *cursor, uint64_t itemCount, const uint8_t **bits,
                             uint64_t *definedCount) {
  *bits = nullptr;
  uint8_t allDefined = 0;
  int result = ReadHeaderByte(cursor, &allDefined);
  if (result != kSevenZipOk) return result;
  if (allDefined) {
    *definedCount = itemCount;
    return kSevenZipOk;
  }
  if (itemCount > (uint64_t)RemainingBytes(cursor) * 8) return kSevenZipCorrupt;
  size_t byteCount = (size_t)((itemCount + 7) / 8);
  *bits = cursor->data + cursor->pos;
  *definedCount = 0;
  for (uint64_t i = 0; i < itemCount; ++i)
    if (IsBitSet(*bits, i)) ++*definedCount;
  cursor->pos += byteCount;
  return kSevenZipOk;
}

static int SkipDigests(HeaderCursor *cursor, uint64_t itemCount) {
  const uint8_t *bits = nullptr;
  uint64_t definedCount = 0;
  int result = ReadDefinedVector(cursor, itemCount, &bits, &definedCount);
  if (result != kSevenZipOk) return result;
  if (definedCount > RemainingBytes(cursor) / 4) return kSevenZipCorrupt;
  return SkipHeaderBytes(cursor, definedCount * 4);
}

static int SkipPackInfo(HeaderCursor *cursor) {
  uint64_t packPosition = 0, packStreamCount = 0, id = 0;
  int result = ReadHeaderNumber(cursor, &packPosition);
  if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &packStreamCount);
  while (result == kSevenZipOk) {
    result = ReadHeaderNumber(cursor, &id);
    if (result != kSevenZipOk || id == kIdEnd) break;
    if (id == kIdSize)
      result = SkipHeaderNumbers(cursor, packStreamCount);
    else if (id == kIdCrc)
      result = SkipDigests(cursor, packStreamCount);
    else
      result = kSevenZipUnsupported;
  }
  return result;
}

// One folder's coder list; gives the number of coder output streams (unpack sizes).
static int SkipFolder(HeaderCursor *cursor, uint64_t *outStreamCount) {
  uint64_t coderCount = 0;
  int result = ReadHeaderNumber(cursor, &coderCount);
  if (result != kSevenZipOk) return result;
  if (coderCount == 0) return kSevenZipCorrupt;
  if (coderCount > kMaxCodersInFolder) return kSevenZipUnsupported;
  uint64_t inTotal = 0, outTotal = 0;
  for (uint64_t i = 0; i < coderCount; ++i) {
    uint8_t flags = 0;
    result = ReadHeaderByte(cursor, &flags);
    if (result != kSevenZipOk) return result;
    if (flags & 0xC0) return kSevenZipUnsupported; // alternative methods, reserved bit
    result = SkipHeaderBytes(cursor, flags & 0x0F); // codec id
    if (result != kSevenZipOk) return result;
    uint64_t inCount = 1, outCount = 1;
    if (flags & 0x10) {
      result = ReadHeaderNumber(cursor, &inCount);
      if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &outCount);
      if (result != kSevenZipOk) return result;
      if (inCount > kMaxStreamsOfCoder || outCount > kMaxStreamsOfCoder) return kSevenZipUnsupported;
    }
    inTotal += inCount;
    outTotal += outCount;
    if (flags & 0x20) {
      uint64_t propertiesSize = 0;
      result = ReadHeaderNumber(cursor, &propertiesSize);
      if (result == kSevenZipOk) result = SkipHeaderBytes(cursor, propertiesSize);
      if (result != kSevenZipOk) return result;
    }
  }
  if (outTotal == 0) return kSevenZipCorrupt;
  uint64_t bindPairCount = outTotal - 1;
  if (inTotal < bindPairCount) return kSevenZipCorrupt;
  result = SkipHeaderNumbers(cursor, bindPairCount * 2);
  uint64_t packedCount = inTotal - bindPairCount;
  if (result == kSevenZipOk && packedCount > 1) result = SkipHeaderNumbers(cursor, packedCount);
  *outStreamCount = outTotal;
  return result;
}

// Unpack info; gives the folder count and, per folder, whether it carries its own CRC.
static int SkipUnpackInfo(HeaderCursor *cursor, std::vector<uint8_t> *folderCrcDefined) {
  int result = ExpectHeaderId(cursor, kIdFolder);
  uint64_t folderCount = 0;
  if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &folderCount);
  if (result != kSevenZipOk) return result;
  // A folder takes at least two bytes; the check keeps the vector below bounded.
  if (folderCount > RemainingBytes(cursor) / 2) return kSevenZipCorrupt;
  uint8_t external = 0;
  result = ReadHeaderByte(cursor, &external);
  if (result != kSevenZipOk) return result;
  if (external) return kSevenZipUnsupported;

  uint64_t unpackSizeCount = 0;
  for (uint64_t i = 0; i < folderCount; ++i) {
    uint64_t outStreamCount = 0;
    result = SkipFolder(cursor, &outStreamCount);
    if (result != kSevenZipOk) return result;
    unpackSizeCount += outStreamCount;
  }
  result = ExpectHeaderId(cursor, kIdCodersUnpackSize);
  if (result == kSevenZipOk) result = SkipHeaderNumbers(cursor, unpackSizeCount);
  folderCrcDefined->assign((size_t)folderCount, 0);
  while (result == kSevenZipOk) {
    uint64_t id = 0;
    result = ReadHeaderNumber(cursor, &id);
    if (result != kSevenZipOk || id == kIdEnd) break;
    if (id != kIdCrc) return kSevenZipUnsupported;
    const uint8_t *bits = nullptr;
    uint64_t definedCount = 0;
    result = ReadDefinedVector(cursor, folderCount, &bits, &definedCount);
    if (result != kSevenZipOk) return result;
    for (uint64_t i = 0; i < folderCount; ++i) (*folderCrcDefined)[(size_t)i] = bits ? IsBitSet(bits, i) : 1;
    if (definedCount > RemainingBytes(cursor) / 4) return kSevenZipCorrupt;
    result = SkipHeaderBytes(cursor, definedCount * 4);
  }
  return result;
}

static int SkipSubStreamsInfo(HeaderCursor *cursor, const std::vector<uint8_t> &folderCrcDefined) {
  std::vector<uint64_t> streamCounts(folderCrcDefined.size(), 1);
  uint64_t id = 0;
  int result = ReadHeaderNumber(cursor, &id);
  if (result == kSevenZipOk && id == kIdNumUnpackStream) {
    for (size_t i = 0; i < streamCounts.size() && result == kSevenZipOk; ++i) {
      result = ReadHeaderNumber(cursor, &streamCounts[i]);
      if (result == kSevenZipOk && streamCounts[i] > 0xFFFFFFFFu) result = kSevenZipUnsupported;
    }
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result == kSevenZipOk && id == kIdSize) {
    for (size_t i = 0; i < streamCounts.size() && result == kSevenZipOk; ++i)
      if (streamCounts[i] > 1) result = SkipHeaderNumbers(cursor, streamCounts[i] - 1);
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result == kSevenZipOk && id == kIdCrc) {
    // Digests for every stream whose folder CRC does not already cover it.
    uint64_t digestCount = 0;
    for (size_t i = 0; i < streamCounts.size(); ++i)
      if (streamCounts[i] != 1 || !folderCrcDefined[i]) digestCount += streamCounts[i];
    result = SkipDigests(cursor, digestCount);
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result == kSevenZipOk && id != kIdEnd) result = kSevenZipUnsupported;
  return result;
}

static int SkipStreamsInfo(HeaderCursor *cursor) {
  std::vector<uint8_t> folderCrcDefined;
  uint64_t id = 0;
  int result = ReadHeaderNumber(cursor, &id);
  if (result == kSevenZipOk && id == kIdPackInfo) {
    result = SkipPackInfo(cursor);
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result == kSevenZipOk && id == kIdUnpackInfo) {
    result = SkipUnpackInfo(cursor, &folderCrcDefined);
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result == kSevenZipOk && id == kIdSubStreamsInfo) {
    result = SkipSubStreamsInfo(cursor, folderCrcDefined);
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result == kSevenZipOk && id != kIdEnd) result = kSevenZipUnsupported;
  return result;
}

// Where the stored attribute values lie: count 32-bit values from offset on. They are
// changed only once the whole header has been walked, so a refused header stays as it was.
struct AttributeValues {
  size_t offset;
  uint64_t count;
};

// The kWinAttributes property, exactly size bytes at the cursor.
static int FindAttributeValues(HeaderCursor *cursor, uint64_t size, uint64_t fileCount, AttributeValues *values) {
  HeaderCursor property = {cursor->data + cursor->pos, (size_t)size, 0};
  const uint8_t *bits = nullptr;
  uint64_t definedCount = 0;
  int result = ReadDefinedVector(&property, fileCount, &bits, &definedCount);
  uint8_t external = 0;
  if (result == kSevenZipOk) result = ReadHeaderByte(&property, &external);
  if (result != kSevenZipOk) return result;
  if (external) return kSevenZipUnsupported;
  if (definedCount > RemainingBytes(&property) / 4 || definedCount * 4 != RemainingBytes(&property))
    return kSevenZipCorrupt;
  values->offset = cursor->pos + property.pos;
  values->count = definedCount;
  cursor->pos += (size_t)size;
  return kSevenZipOk;
}

static int WalkFilesInfo(HeaderCursor *cursor, uint64_t *fileCount, AttributeValues *values) {
  int result = ReadHeaderNumber(cursor, fileCount);
  if (result != kSevenZipOk) return result;
  bool attributesSeen = false;
  for (;;) {
    uint64_t type = 0, size = 0;
    result = ReadHeaderNumber(cursor, &type);
    if (result != kSevenZipOk || type == kIdEnd) return result;
    result = ReadHeaderNumber(cursor, &size);
    if (result != kSevenZipOk) return result;
    if (size > RemainingBytes(cursor)) return kSevenZipCorrupt;
    if (type == kIdWinAttributes) {
      if (attributesSeen) return kSevenZipCorrupt;
      attributesSeen = true;
      result = FindAttributeValues(cursor, size, *fileCount, values);
    } else {
      result = SkipHeaderBytes(cursor, size);
    }
    if (result != kSevenZipOk) return result;
  }
}

static int WalkHeader(HeaderCursor *cursor, uint64_t *fileCount, AttributeValues *values) {
  uint64_t id = 0;
  int result = ReadHeaderNumber(cursor, &id);
  if (result != kSevenZipOk) return result;
  if (id == kIdEncodedHeader) return kSevenZipEncodedHeader;
  if (id != kIdHeader) return kSevenZipUnsupported;

  result = ReadHeaderNumber(cursor, &id);
  if (result == kSevenZipOk && id == kIdArchiveProperties) {
    for (;;) {
      uint64_t type = 0, size = 0;
      result = ReadHeaderNumber(cursor, &type);
      if (result != kSevenZipOk || type == kIdEnd) break;
      result = ReadHeaderNumber(cursor, &size);
      if (result == kSevenZipOk) result = SkipHeaderBytes(cursor, size);
      if (result != kSevenZipOk) break;
    }
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result == kSevenZipOk && id == kIdAdditionalStreamsInfo) return kSevenZipUnsupported;
  if (result == kSevenZipOk && id == kIdMainStreamsInfo) {
    result = SkipStreamsInfo(cursor);
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result == kSevenZipOk && id == kIdFilesInfo) {
    result = WalkFilesInfo(cursor, fileCount, values);
    if (result == kSevenZipOk) result = ReadHeaderNumber(cursor, &id);
  }
  if (result != kSevenZipOk) return result;
  if (id != kIdEnd) return kSevenZipUnsupported;
  // 7-Zip writes nothing behind the header's end marker.
  return RemainingBytes(cursor) == 0 ? kSevenZipOk : kSevenZipCorrupt;
}

int RewriteHeaderAttributes(uint8_t *header, size_t headerSize, AttributeRewrite *rewrite) {
  *rewrite = AttributeRewrite{};
  HeaderCursor cursor = {header, headerSize, 0};
  uint64_t fileCount = 0;
  AttributeValues values = {0, 0};
  int result = WalkHeader(&cursor, &fileCount, &values);
  if (result != kSevenZipOk) return result;
  rewrite->fileCount = fileCount;
  rewrite->attributeCount = values.count;
  for (uint64_t i = 0; i < values.count; ++i) {
    uint8_t *bytes = header + values.offset + (size_t)i * 4;
    uint32_t value = ReadLe32(bytes);
    // Values without the extension already are plain Windows attributes.
    if (value & kAttributeUnixExtension) {
      value &= kAttributeUnixExtension - 1;
      for (int b = 0; b < 4; ++b) bytes[b] = (uint8_t)(value >> (8 * b));
      ++rewrite->changedCount;
    }
  }
  return kSevenZipOk;
}

int ReadStartHeader(const uint8_t *startHeader, uint64_t archiveSize, uint64_t *headerOffset,
                    uint64_t *headerSize) {
  *headerOffset = 0;
  *headerSize = 0;
  if (archiveSize < kSevenZipStartHeaderSize) return kSevenZipNoSignature;
  for (int i = 0; i < kSevenZipSignatureSize; ++i)
    if (startHeader[i] != kSevenZipSignature[i]) return kSevenZipNoSignature;
  if (startHeader[kStartHeaderVersionOffset] != 0) return kSevenZipBadVersion;
  if (Crc32Compute(startHeader + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize) !=
      ReadLe32(startHeader + kSevenZipStartHeaderCrcOffset))
    return kSevenZipStartHeaderCrc;
  uint64_t offset = ReadLe64(startHeader + kStartHeaderNextOffset);
  uint64_t size = ReadLe64(startHeader + kStartHeaderNextSize);
  if (size == 0) return kSevenZipNoHeader;
  uint64_t room = archiveSize - kSevenZipStartHeaderSize;
  if (offset > room || size > room - offset) return kSevenZipHeaderOutside;
  *headerOffset = kSevenZipStartHeaderSize + offset;
  *headerSize = size;
  return kSevenZipOk;
}

static void WriteLe32(uint8_t *bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

int RewriteHeadersAttributes(uint8_t *startHeader, uint8_t *header, size_t headerSize,
                             AttributeRewrite *rewrite) {
  *rewrite = AttributeRewrite{};
  if (Crc32Compute(header, headerSize) != ReadLe32(startHeader + kStartHeaderNextCrc))
    return kSevenZipHeaderCrc;
  int result = RewriteHeaderAttributes(header, headerSize, rewrite);
  if (result != kSevenZipOk) return result;
  WriteLe32(startHeader + kStartHeaderNextCrc, Crc32Compute(header, headerSize));
  WriteLe32(startHeader + kSevenZipStartHeaderCrcOffset,
            Crc32Compute(startHeader + kSevenZipStartHeaderCrcedOffset, kSevenZipStartHeaderCrcedSize));
  return kSevenZipOk;
}

int RewriteArchiveImageAttributes(uint8_t *archive, size_t archiveSize, AttributeRewrite *rewrite) {
  *rewrite = AttributeRewrite{};
  uint64_t headerOffset = 0, headerSize = 0;
  int result = ReadStartHeader(archive, archiveSize, &headerOffset, &headerSize);
  if (result != kSevenZipOk) return result;
  return RewriteHeadersAttributes(archive, archive + headerOffset, (size_t)headerSize, rewrite);
}

int ReadArchiveFileHeaders(int fd, ArchiveFileHeaders *headers, int *systemError) {
  static_assert(sizeof headers->startHeader == kSevenZipStartHeaderSize, "");
  *systemError = 0;
  headers->header.clear();
  headers->headerOffset = 0;
  headers->fileSize = 0;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *systemError = errno;
    return kSevenZipReadFailed;
  }
  headers->fileSize = (uint64_t)info.st_size;
  memset(headers->startHeader, 0, sizeof headers->startHeader);
  if (info.st_size >= kSevenZipStartHeaderSize) {
    *systemError = ReadFileAt(fd, headers->startHeader, sizeof headers->startHeader, 0);
    if (*systemError) return kSevenZipReadFailed;
  }
  uint64_t headerSize = 0;
  int result = ReadStartHeader(headers->startHeader, headers->fileSize, &headers->headerOffset, &headerSize);
  if (result != kSevenZipOk) return result;
  headers->header.resize((size_t)headerSize);
  *systemError = ReadFileAt(fd, headers->header.data(), headers->header.size(), (off_t)headers->headerOffset);
  return *systemError ? kSevenZipReadFailed : kSevenZipOk;
}

int RewriteArchiveFileAttributes(const char *path, AttributeRewrite *rewrite, int *systemError) {
  *rewrite = AttributeRewrite{};
  *systemError = 0;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *systemError = errno;
    return kSevenZipOpenFailed;
  }
  ArchiveFileHeaders headers;
  int result = ReadArchiveFileHeaders(fd, &headers, systemError);
  if (result == kSevenZipOk)
    result = RewriteHeadersAttributes(headers.startHeader, headers.header.data(), headers.header.size(), rewrite);
  if (result == kSevenZipOk) {
    *systemError = WriteFileAt(fd, headers.header.data(), headers.header.size(), (off_t)headers.headerOffset);
    if (*systemError == 0) *systemError = WriteFileAt(fd, headers.startHeader, sizeof headers.startHeader, 0);
    if (*systemError) result = kSevenZipWriteFailed;
  }
  if (close(fd) != 0 && result == kSevenZipOk) {
    *systemError = errno;
    result = kSevenZipWriteFailed;
  }
  return result;
}

const char *SevenZipHeaderResultText(int result) {
  switch (result) {
  case kSevenZipOk: return "attributes rewritten";
  case kSevenZipNoSignature: return "not a 7z archive (no signature)";
  case kSevenZipBadVersion: return "unknown 7z format version";
  case kSevenZipStartHeaderCrc: return "7z start header CRC mismatch";
  case kSevenZipHeaderOutside: return "the 7z header lies outside the archive (truncated?)";
  case kSevenZipNoHeader: return "the 7z archive has no header (no entries)";
  case kSevenZipHeaderCrc: return "7z header CRC mismatch";
  case kSevenZipEncodedHeader:
    return "the 7z header is compressed (kEncodedHeader); the archive must be made with -mhc=off";
  case kSevenZipUnsupported: return "the 7z header has a form the attribute rewrite does not handle";
  case kSevenZipCorrupt: return "the 7z header is malformed";
  case kSevenZipOpenFailed: return "cannot open the archive";
  case kSevenZipReadFailed: return "cannot read the archive";
  case kSevenZipWriteFailed: return "cannot write the archive";
  }
  return "unknown 7z header result";
}

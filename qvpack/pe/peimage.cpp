// peimage.cpp: PE32 header reading, the resource section's replacement and the checksum.
//
// The stub's resource section is rebuilt whole, so its size changes. Linkers put the base
// relocations last, behind the resources; they are only data for the loader, found
// through their directory entry, so they move up or down with the resource section's end.
// Their content addresses code and data in front of the resources and stays as it is.
#include "pe/peimage.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "packageformat.h"

enum {
  kFileHeaderOffset = 4, // from the PE signature
  kFileSymbolTableOffset = 8,
  kFileCharacteristicsOffset = 18,
  kOptionalHeaderOffset = 24,
  kOptionalHeaderSize = 224,
  kOptInitializedData = 8,
  kOptSectionAlignment = 32,
  kOptFileAlignment = 36,
  kOptSizeOfImage = 56,
  kOptSizeOfHeaders = 60,
  kOptCheckSum = 64,
  kOptDirectoryCount = 92,
  kOptDirectories = 96,
  kSectionVirtualSize = 8,
  kSectionVirtualAddress = 12,
  kSectionRawSize = 16,
  kSectionRawPointer = 20,
  kSectionCharacteristics = 36,
  kSectionInitializedData = 0x40,
  kMaxResourceSectionBytes = 64 << 20,
  kExportDirectorySize = 40,
  kExportNameCount = 24,
  kExportFunctionTable = 28,
  kExportNameTable = 32,
  kExportOrdinalTable = 36,
  kExportFunctionCount = 20,
  kMaxExportNameBytes = 4096
};

static int Refuse(std::string *message, const std::string &why) {
  *message = why;
  return 1;
}

static bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

int ReadPeHeaders(const uint8_t *image, size_t size, PeHeaders *h, std::string *message) {
  *h = PeHeaders();
  if (size < 64 || image[0] != 'M' || image[1] != 'Z') return Refuse(message, "not a PE image (no MZ header)");
  h->peOffset = ReadLe32(image + kPeLfanewOffset);
  if (h->peOffset > size || size - h->peOffset < kOptionalHeaderOffset + kOptionalHeaderSize)
    return Refuse(message, "the PE headers lie outside the file");
  const uint8_t *pe = image + h->peOffset;
  if (memcmp(pe, "PE\0\0", 4) != 0) return Refuse(message, "not a PE image (no PE signature)");
  if (ReadLe16(pe + kFileHeaderOffset) == 0x8664 || ReadLe16(pe + kOptionalHeaderOffset) == 0x20B)
    return Refuse(message, "a 64-bit (PE32+) image, not a 32-bit one for i386");
  if (ReadLe16(pe + kFileHeaderOffset) != 0x14C || ReadLe16(pe + 20) != kOptionalHeaderSize ||
      ReadLe16(pe + kOptionalHeaderOffset) != 0x10B)
    return Refuse(message, "not a PE32 image for i386 with the 224-byte optional header");
  h->characteristics = ReadLe16(pe + kFileHeaderOffset + kFileCharacteristicsOffset);
  h->optionalOffset = h->peOffset + kOptionalHeaderOffset;
  const uint8_t *optional = image + h->optionalOffset;
  h->symbolTable = ReadLe32(pe + kFileHeaderOffset + kFileSymbolTableOffset);
  h->sectionAlignment = ReadLe32(optional + kOptSectionAlignment);
  h->fileAlignment = ReadLe32(optional + kOptFileAlignment);
  h->sizeOfImage = ReadLe32(optional + kOptSizeOfImage);
  h->sizeOfHeaders = ReadLe32(optional + kOptSizeOfHeaders);
  h->checksum = ReadLe32(optional + kOptCheckSum);
  h->directoryCount = ReadLe32(optional + kOptDirectoryCount);
  if (h->directoryCount > kMaxDirectories) return Refuse(message, "more than 16 data directories");
  for (uint32_t d = 0; d < h->directoryCount; ++d) {
    h->directoryRva[d] = ReadLe32(optional + kOptDirectories + 8 * d);
    h->directorySize[d] = ReadLe32(optional + kOptDirectories + 8 * d + 4);
  }
  if (!IsPowerOfTwo(h->fileAlignment) || h->fileAlignment < 512 || h->fileAlignment > 65536 ||
      !IsPowerOfTwo(h->sectionAlignment) || h->sectionAlignment < h->fileAlignment)
    return Refuse(message, "unusual section or file alignment");

  size_t count = ReadLe16(pe + kFileHeaderOffset + 2);
  size_t table = (size_t)h->peOffset + kPeSectionTableOffset;
  if ((size - table) / kPeSectionHeaderSize < count) return Refuse(message, "the section table runs past the file");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *header = image + table + i * kPeSectionHeaderSize;
    PeSection section;
    section.name.assign((const char *)header, strnlen((const char *)header, 8));
    section.virtualSize = ReadLe32(header + kSectionVirtualSize);
    section.virtualAddress = ReadLe32(header + kSectionVirtualAddress);
    section.rawSize = ReadLe32(header + kSectionRawSize);
    section.rawPointer = ReadLe32(header + kSectionRawPointer);
    section.characteristics = ReadLe32(header + kSectionCharacteristics);
    section.headerOffset = table + i * kPeSectionHeaderSize;
    if (section.rawSize != 0 && (section.rawPointer > size || size - section.rawPointer < section.rawSize))
      return Refuse(message, "section " + section.name + " lies outside the file");
    h->sections.push_back(section);
  }
  return 0;
}

size_t PeChecksumOffset(const PeHeaders &headers) { return (size_t)headers.optionalOffset + kOptCheckSum; }

// Bytes of a section that are both in the file and inside the section's virtual size.
static uint32_t SectionDataSize(const PeSection &section) {
  if (section.virtualSize == 0) return section.rawSize;
  return section.virtualSize < section.rawSize ? section.virtualSize : section.rawSize;
}

int FindResourceSection(const ByteBuffer &image, const PeHeaders &h, size_t *index, ByteBuffer *bytes,
                        std::string *message) {
  bytes->clear();
  if (h.directoryCount <= kDirectoryResource || h.directoryRva[kDirectoryResource] == 0)
    return Refuse(message, "the image has no resources");
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const PeSection &section = h.sections[i];
    if (section.virtualAddress != h.directoryRva[kDirectoryResource]) continue;
    if (section.rawSize == 0) return Refuse(message, "the resource section has no data in the file");
    *index = i;
    const uint8_t *start = image.data() + section.rawPointer;
    bytes->assign(start, start + SectionDataSize(section));
    return 0;
  }
  return Refuse(message, "the resources do not begin a section of their own");
}

// How many bytes of the file follow rva without a break (in the headers, or in one
// section's raw data), with their offset in *offset; 0 when rva maps to none.
static size_t BytesAtRva(const PeHeaders &h, size_t imageSize, uint32_t rva, size_t *offset) {
  if (rva < h.sizeOfHeaders) {
    *offset = rva;
    return rva < imageSize ? (size_t)(std::min<uint64_t>(h.sizeOfHeaders, imageSize) - rva) : 0;
  }
  for (const PeSection &section : h.sections) {
    uint32_t span = section.virtualSize > section.rawSize ? section.virtualSize : section.rawSize;
    if (rva < section.virtualAddress || rva - section.virtualAddress >= span) continue;
    // Bytes past the raw data are zeros to the loader, but nothing the file holds.
    uint32_t within = rva - section.virtualAddress;
    if (within >= section.rawSize) return 0;
    *offset = (size_t)section.rawPointer + within;
    return section.rawSize - within;
  }
  return 0;
}

int PeRvaToOffset(const PeHeaders &h, size_t imageSize, uint32_t rva, uint32_t size, size_t *offset) {
  return BytesAtRva(h, imageSize, rva, offset) >= size ? 0 : 1;
}

// The zero-ended name at rva, within the bytes that follow it and at most
// kMaxExportNameBytes long.
static int ReadExportName(const uint8_t *image, size_t size, const PeHeaders &h, uint32_t rva, std::string *name) {
  size_t offset = 0;
  size_t available = std::min<size_t>(BytesAtRva(h, size, rva, &offset), kMaxExportNameBytes);
  const void *end = memchr(image + offset, 0, available);
  if (end == nullptr) return 1;
  name->assign((const char *)image + offset, (const char *)end);
  return 0;
}

int ReadPeExportNames(const uint8_t *image, size_t size, const PeHeaders &h, std::vector<std::string> *names,
                      std::string *message) {
  names->clear();
  if (h.directoryCount <= kDirectoryExport || h.directoryRva[kDirectoryExport] == 0) return 0;
  size_t directory = 0;
  if (PeRvaToOffset(h, size, h.directoryRva[kDirectoryExport], kExportDirectorySize, &directory) != 0)
    return Refuse(message, "the export directory lies outside the file's sections");
  const uint8_t *d = image + directory;
  uint32_t nameCount = ReadLe32(d + kExportNameCount), functionCount = ReadLe32(d + kExportFunctionCount);
  // A table of n entries spans 4n (2n for ordinals) bytes, which must lie in the file.
  if (nameCount > size / 4 || functionCount > size / 4) return Refuse(message, "the export tables exceed the file");
  size_t nameTable = 0, ordinalTable = 0, functionTable = 0;
  if (nameCount != 0 &&
      (PeRvaToOffset(h, size, ReadLe32(d + kExportNameTable), nameCount * 4, &nameTable) != 0 ||
       PeRvaToOffset(h, size, ReadLe32(d + kExportOrdinalTable), nameCount * 2, &ordinalTable) != 0))
    return Refuse(message, "the export name tables lie outside the file's sections");
  if (functionCount != 0 &&
      PeRvaToOffset(h, size, ReadLe32(d + kExportFunctionTable), functionCount * 4, &functionTable) != 0)
    return Refuse(message, "the export address table lies outside the file's sections");
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint16_t ordinal = ReadLe16(image + ordinalTable + 2 * (size_t)i);
    // A name whose ordinal has no address is no export the loader finds.
    if (ordinal >= functionCount || ReadLe32(image + functionTable + 4 * (size_t)ordinal) == 0) continue;
    std::string name;
    if (ReadExportName(image, size, h, ReadLe32(image + nameTable + 4 * (size_t)i), &name) != 0) {
      names->clear();
      return Refuse(message, "export name " + std::to_string(i) + " lies outside the file's sections");
    }
    names->push_back(name);
  }
  return 0;
}

static void StoreSectionField(ByteBuffer *image, const PeSection &section, size_t field, uint32_t value) {
  StoreLe32(image->data() + section.headerOffset + field, value);
}

int ReplaceResourceSection(ByteBuffer *image, const ByteBuffer &resources, std::string *message) {
  PeHeaders h;
  if (ReadPeHeaders(image->data(), image->size(), &h, message) != 0) return 1;
  size_t resourceIndex = 0;
  ByteBuffer old;
  if (FindResourceSection(*image, h, &resourceIndex, &old, message) != 0) return 1;
  const PeSection resource = h.sections[resourceIndex];
  if (resources.size() > kMaxResourceSectionBytes) return Refuse(message, "the new resources exceed 64 MiB");
  size_t tableEnd = (size_t)h.peOffset + kPeSectionTableOffset + h.sections.size() * kPeSectionHeaderSize;
  if (resource.rawPointer < tableEnd || resource.rawPointer < h.sizeOfHeaders)
    return Refuse(message, "the resource section overlaps the image's headers");
  if (h.symbolTable != 0) return Refuse(message, "the image still has a symbol table (link it with -s)");
  if (h.directoryCount > kDirectorySecurity && h.directoryRva[kDirectorySecurity] != 0)
    return Refuse(message, "the image is signed: its resources cannot change");

  uint32_t relocationRva = h.directoryCount > kDirectoryBaseRelocation ? h.directoryRva[kDirectoryBaseRelocation] : 0;
  int relocationIndex = -1;
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const PeSection &section = h.sections[i];
    if (i == resourceIndex) continue;
    bool behind = section.virtualAddress > resource.virtualAddress ||
                  (section.rawSize != 0 && section.rawPointer >= resource.rawPointer);
    if (!behind) {
      if (section.rawSize != 0 && section.rawPointer + section.rawSize > resource.rawPointer)
        return Refuse(message, "section " + section.name + " overlaps the resources in the file");
      continue;
    }
    if (relocationRva == 0 || section.virtualAddress != relocationRva || relocationIndex >= 0)
      return Refuse(message, "section " + section.name +
                                 " lies behind the resources; only the base relocations can be moved");
    if (section.virtualAddress < resource.virtualAddress || section.rawPointer < resource.rawPointer + resource.rawSize)
      return Refuse(message, "the base relocations lie in front of the resources in the file");
    relocationIndex = (int)i;
  }
  for (uint32_t d = 0; d < h.directoryCount; ++d) {
    if (d == kDirectoryResource || d == kDirectoryBaseRelocation || h.directoryRva[d] == 0) continue;
    if ((uint64_t)h.directoryRva[d] + h.directorySize[d] > resource.virtualAddress)
      return Refuse(message, "data directory " + std::to_string(d) + " points into or behind the resources");
  }
  if (relocationIndex < 0 && relocationRva > resource.virtualAddress)
    return Refuse(message, "the base relocations lie in no section of their own");

  uint32_t newVirtualSize = (uint32_t)resources.size();
  uint32_t newRawSize = (uint32_t)AlignUp(newVirtualSize, h.fileAlignment);
  ByteBuffer rewritten(image->begin(), image->begin() + resource.rawPointer);
  rewritten.insert(rewritten.end(), resources.begin(), resources.end());
  rewritten.resize((size_t)resource.rawPointer + newRawSize, 0);

  uint32_t imageEnd = (uint32_t)AlignUp((uint64_t)resource.virtualAddress + newVirtualSize, h.sectionAlignment);
  StoreSectionField(&rewritten, resource, kSectionVirtualSize, newVirtualSize);
  StoreSectionField(&rewritten, resource, kSectionRawSize, newRawSize);
  if (relocationIndex >= 0) {
    const PeSection &relocation = h.sections[(size_t)relocationIndex];
    uint32_t newRva = imageEnd;
    uint32_t newPointer = resource.rawPointer + newRawSize;
    rewritten.insert(rewritten.end(), image->begin() + relocation.rawPointer,
                     image->begin() + relocation.rawPointer + relocation.rawSize);
    StoreSectionField(&rewritten, relocation, kSectionVirtualAddress, newRva);
    StoreSectionField(&rewritten, relocation, kSectionRawPointer, newPointer);
    uint32_t relocationSpan = relocation.virtualSize != 0 ? relocation.virtualSize : relocation.rawSize;
    imageEnd = (uint32_t)AlignUp((uint64_t)newRva + relocationSpan, h.sectionAlignment);
    // The directory may start inside the section; it keeps its place there.
    uint8_t *entry = rewritten.data() + h.optionalOffset + kOptDirectories + 8 * kDirectoryBaseRelocation;
    StoreLe32(entry, newRva + (relocationRva - relocation.virtualAddress));
  }
  uint8_t *optional = rewritten.data() + h.optionalOffset;
  StoreLe32(optional + kOptDirectories + 8 * kDirectoryResource + 4, newVirtualSize);
  StoreLe32(optional + kOptSizeOfImage, imageEnd);
  if (resource.characteristics & kSectionInitializedData) {
    uint32_t initialized = ReadLe32(optional + kOptInitializedData);
    StoreLe32(optional + kOptInitializedData, initialized - resource.rawSize + newRawSize);
  }
  image->swap(rewritten);
  return 0;
}

void PeChecksumStart(PeChecksum *checksum, uint64_t checksumOffset) {
  *checksum = PeChecksum{0, checksumOffset, 0, 0};
}

void PeChecksumAdd(PeChecksum *checksum, const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i, ++checksum->position) {
    uint64_t position = checksum->position;
    uint8_t byte = position - checksum->checksumOffset < 4 ? 0 : bytes[i];
    if ((position & 1) == 0) {
      checksum->low = byte;
      continue;
    }
    checksum->sum += (uint32_t)checksum->low | ((uint32_t)byte << 8);
    checksum->sum = (checksum->sum & 0xFFFF) + (checksum->sum >> 16);
  }
}

uint32_t PeChecksumFinish(const PeChecksum *checksum) {
  uint32_t sum = checksum->sum;
  if (checksum->position & 1) {
    sum += checksum->low;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return sum + (uint32_t)checksum->position;
}

static int ChecksumOfOpenFile(int fd, uint64_t checksumOffset, uint32_t *checksum) {
  PeChecksum state;
  PeChecksumStart(&state, checksumOffset);
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    PeChecksumAdd(&state, buffer.data(), (size_t)got);
  }
  *checksum = PeChecksumFinish(&state);
  return 0;
}

int ComputeFileChecksum(const std::string &path, uint64_t checksumOffset, uint32_t *checksum) {
  *checksum = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ChecksumOfOpenFile(fd, checksumOffset, checksum);
  close(fd);
  return error;
}

int StoreFileChecksum(const std::string &path, uint64_t checksumOffset, uint32_t *checksum) {
  *checksum = 0;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ChecksumOfOpenFile(fd, checksumOffset, checksum);
  uint8_t field[4];
  StoreLe32(field, *checksum);
  if (!error && pwrite(fd, field, sizeof field, (off_t)checksumOffset) != (ssize_t)sizeof field)
    error = errno ? errno : EIO;
  if (close(fd) != 0 && !error) error = errno;
  return error;
}

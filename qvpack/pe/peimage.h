// peimage.h: the headers of a PE32 image held in memory, its export names, the replacement of its resource
// section (moving a base relocation section that lies behind it), and the PE checksum.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/bytebuffer.h"

enum {
  kDirectoryExport = 0,
  kDirectoryResource = 2,
  kDirectorySecurity = 4,
  kDirectoryBaseRelocation = 5,
  kMaxDirectories = 16,
  kPeFileDll = 0x2000 // IMAGE_FILE_DLL
};

struct PeSection {
  std::string name;
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawPointer;
  uint32_t characteristics;
  size_t headerOffset; // of its 40-byte header in the image
};

struct PeHeaders {
  uint32_t peOffset;       // e_lfanew
  uint32_t optionalOffset; // the 224-byte optional header
  uint32_t symbolTable;    // PointerToSymbolTable
  uint32_t sectionAlignment;
  uint32_t fileAlignment;
  uint32_t sizeOfImage;
  uint32_t sizeOfHeaders;
  uint32_t checksum;
  uint16_t characteristics; // of the file header: kPeFileDll for a library
  uint32_t directoryCount;
  uint32_t directoryRva[kMaxDirectories];
  uint32_t directorySize[kMaxDirectories];
  std::vector<PeSection> sections;
};

// Reads the headers of a PE32 i386 image; every table must lie inside it. Returns 0 or
// fills *message.
int ReadPeHeaders(const uint8_t *image, size_t size, PeHeaders *headers, std::string *message);

// The file offset of the size bytes at rva: in the headers, or in one section's raw data.
// Returns 0, or 1 when they do not all lie there.
int PeRvaToOffset(const PeHeaders &headers, size_t imageSize, uint32_t rva, uint32_t size, size_t *offset);

// The names the export directory gives an address to (what GetProcAddress finds by
// name), every table and name bounds-checked. An image without exports has none.
// Returns 0, or 1 with no names and *message.
int ReadPeExportNames(const uint8_t *image, size_t size, const PeHeaders &headers, std::vector<std::string> *names,
                      std::string *message);

// File offset of the CheckSum field.
size_t PeChecksumOffset(const PeHeaders &headers);

// The section that holds the resource directory, which must start it; gives its index
// and its bytes (as far as both its raw data and its virtual size go).
int FindResourceSection(const ByteBuffer &image, const PeHeaders &headers, size_t *index, ByteBuffer *bytes,
                        std::string *message);

// Replaces the resource section's content with resources (laid out for the section's own
// address, which does not change). A base relocation section behind it moves with its
// end (file offset and address); nothing else may lie behind the resources, and no data
// directory other than theirs may point there. Section sizes, the two directory entries,
// SizeOfImage and SizeOfInitializedData are updated; the image still ends exactly with
// its last section's raw data. The checksum is left for the finished file.
int ReplaceResourceSection(ByteBuffer *image, const ByteBuffer &resources, std::string *message);

// The PE checksum of a file, computed piece by piece: 16-bit words summed with their
// carries folded back, the CheckSum field itself counted as zero, plus the file length.
struct PeChecksum {
  uint64_t position;
  uint64_t checksumOffset;
  uint32_t sum;
  uint8_t low; // the first byte of a word not yet complete
};

void PeChecksumStart(PeChecksum *checksum, uint64_t checksumOffset);
void PeChecksumAdd(PeChecksum *checksum, const uint8_t *bytes, size_t size);
uint32_t PeChecksumFinish(const PeChecksum *checksum);

// Computes a file's checksum and stores it in the file's CheckSum field. Returns 0 or an
// errno value.
int StoreFileChecksum(const std::string &path, uint64_t checksumOffset, uint32_t *checksum);
// Computes a file's checksum without changing it. Returns 0 or an errno value.
int ComputeFileChecksum(const std::string &path, uint64_t checksumOffset, uint32_t *checksum);

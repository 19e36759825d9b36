// packagereader.h: reads a finished package the way the stub does: the overlay from the
// core's section walk, the header, the payload archive behind it, the runtime archive by
// the core's signature search, both archives listed through the LZMA SDK's 7z reader and
// decoded by the stub's own archive layer (built for the host as for the stub), so that
// "qvpack inspect" and "qvpack verify" see what the stub will see.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/bytebuffer.h"

struct ArchiveEntryInfo {
  std::u16string name; // as stored, with the archive's separators
  bool isFolder;
  uint64_t size;
  bool hasTime;
  uint64_t fileTime; // 100 ns units since 1601 (FILETIME)
  bool hasAttributes;
  uint32_t attributes;
  bool hasCrc;
  uint32_t crc;
  std::string method; // the coders of its block, "-" for an empty file or a folder
  int64_t block;      // -1 when it has none
};

struct ArchiveInfo {
  uint64_t start;        // file offset in the package
  uint64_t physicalSize; // what its start header spans: 32 bytes, the packed data and the header
  uint32_t blocks;
  std::vector<std::string> blockMethods; // each block's coders as 7-Zip shows them ("BCJ LZMA2:24")
  std::vector<ArchiveEntryInfo> entries;
};

// Opens the 7z archive at offset in the package file (the reader's file layer, the
// look-ahead stream in exact mode) and lists its entries and blocks. Returns 0 or fills
// *message with the reader's fault.
int ReadPackageArchive(const std::string &packagePath, uint64_t offset, ArchiveInfo *info, std::string *message);

// Decodes every entry of the archive listed in info, in order, with the stub's own archive
// layer (stubdecoders.h): the payload by each block's strategy as the extraction does,
// the runtime archive (runtime set) through the reader as start-up does; each entry's
// size and CRC checked. A block of a method the stub does not decode is refused. Returns
// 0 or fills *message with the block (its index and methods), the entry and the fault.
int DecodePackageArchive(const std::string &packagePath, const ArchiveInfo &info, bool runtime,
                         std::string *message);

// Decodes the one entry index of the archive listed in info into *data (its size and CRC
// checked) as start-up does. Returns 0 or fills *message as DecodePackageArchive does.
int ExtractArchiveEntry(const std::string &packagePath, const ArchiveInfo &info, size_t index, ByteBuffer *data,
                        std::string *message);

struct PackageFacts {
  uint64_t fileLength;
  uint32_t overlayStart;
  uint8_t magic[2];
  uint64_t payloadSize;
  uint64_t dataEnd;
  bool runtimeFound;
  uint64_t runtimeStart;       // where the stub's signature search (FindRuntimeArchive) lands
  uint64_t certificateEntryOffset; // of the certificate table's directory entry in the file
  uint32_t certificateOffset;      // that entry: the table's file offset and size (0, 0: unsigned)
  uint32_t certificateSize;
  uint64_t checksumOffset;
  uint32_t storedChecksum;
  uint32_t computedChecksum;
  ByteBuffer image;            // the stub image, up to the overlay start
};

// Reads the layout facts of a package. Fails only when the file cannot be read or has no
// PE image or header at all; the rest is for the caller to judge.
int ReadPackageFacts(const std::string &packagePath, PackageFacts *facts, std::string *message);

// "YYYY-MM-DD HH:MM:SS" (UTC) of a FILETIME.
std::string FormatFileTime(uint64_t fileTime);
// The attribute letters 7-Zip shows (R H S D A), with any other bits in hexadecimal.
std::string FormatAttributes(uint32_t attributes);

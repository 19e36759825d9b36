// archiveattributes.h: rewrites the attribute values in a 7z archive's plain header.
//
// 7zz on Linux stores an entry's attributes as 0x8000 (unix extension) | mode << 16 |
// Windows bits. The stub hands the stored value to SetFileAttributesW unchanged, so the
// packer keeps only the Windows bits (archive, read-only, directory) in both archives.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum SevenZipHeaderResult {
  kSevenZipOk = 0,
  kSevenZipNoSignature,   // no 7z signature at the start
  kSevenZipBadVersion,    // a major format version other than 0
  kSevenZipStartHeaderCrc,
  kSevenZipHeaderOutside, // the next header does not lie inside the archive
  kSevenZipNoHeader,      // an archive without a header (no entries)
  kSevenZipHeaderCrc,
  kSevenZipEncodedHeader, // compressed header: the archive must be made with -mhc=off
  kSevenZipUnsupported,   // a header form this rewrite does not handle
  kSevenZipCorrupt,       // the header breaks the format (runs past its end, bad counts)
  kSevenZipOpenFailed,
  kSevenZipReadFailed,
  kSevenZipWriteFailed
};

struct AttributeRewrite {
  uint64_t fileCount;      // entries in the archive
  uint64_t attributeCount; // entries with a stored attribute value
  uint64_t changedCount;   // values whose unix extension was dropped
};

// Checks the 32-byte start header of an archive of archiveSize bytes and gives the
// next header's offset (from the archive start) and size.
int ReadStartHeader(const uint8_t *startHeader, uint64_t archiveSize, uint64_t *headerOffset,
                    uint64_t *headerSize);

// Rewrites the attributes of a plain header in place (the header's CRC is not touched).
int RewriteHeaderAttributes(uint8_t *header, size_t headerSize, AttributeRewrite *rewrite);

// Checks the next header's CRC against the start header, rewrites its attributes and
// stores the new next-header CRC and start-header CRC in startHeader.
int RewriteHeadersAttributes(uint8_t *startHeader, uint8_t *header, size_t headerSize,
                             AttributeRewrite *rewrite);

// The same over a whole archive held in memory.
int RewriteArchiveImageAttributes(uint8_t *archive, size_t archiveSize, AttributeRewrite *rewrite);

// An archive file's two headers as they are, read from fd: the 32-byte start header
// (checked) into startHeader, the next header into *header, its offset and the file's
// size. *systemError gets errno for a failed read, 0 otherwise.
struct ArchiveFileHeaders {
  uint8_t startHeader[32];
  std::vector<uint8_t> header;
  uint64_t headerOffset;
  uint64_t fileSize;
};
int ReadArchiveFileHeaders(int fd, ArchiveFileHeaders *headers, int *systemError);

// The same over an archive file, written back in place. *systemError gets errno for the
// open, read and write failures, 0 otherwise.
int RewriteArchiveFileAttributes(const char *path, AttributeRewrite *rewrite, int *systemError);

// An English sentence for a SevenZipHeaderResult.
const char *SevenZipHeaderResultText(int result);

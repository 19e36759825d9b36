// headerpacking.h: replaces the plain header that 7zz writes by an LZMA-compressed one.
//
// 7zz is made to write its header plain (-mhc=off) so that the attributes can be
// rewritten in place (archiveattributes.h); this compresses the result afterwards, with
// the LZMA SDK's encoder, into the form every 7z reader takes (the stub's included):
//
//   start header | packed streams | LZMA(plain header) | encoded-header record
//                                   ^ where the plain header was
//
// The record (kEncodedHeader, then a streams info of one packed stream and one LZMA
// folder with the plain header's size and CRC) becomes the archive's next header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct HeaderPacking {
  uint64_t plainSize;  // the header as 7zz wrote it
  uint64_t storedSize; // what it takes now: the LZMA stream and the record, or plainSize
  bool compressed;     // false when compressing would not have made the archive smaller
};

// From a plain header (headerOffset bytes into the archive, which is where the packed
// streams end), builds the bytes that replace it (*tail: the LZMA stream, then the
// record) and the start header that goes with them (*startHeader, 32 bytes, rewritten).
// Leaves both alone and sets packing->compressed false when the tail would not be
// shorter than the plain header. Returns a SevenZipHeaderResult.
int PackHeaderBytes(uint8_t *startHeader, uint64_t headerOffset, const uint8_t *header, size_t headerSize,
                    std::vector<uint8_t> *tail, HeaderPacking *packing);

// The same over an archive file: reads its plain header (its CRC checked), writes the
// tail in its place and cuts the file behind it. *systemError gets errno for the open,
// read and write failures, 0 otherwise.
int PackArchiveFileHeader(const char *path, HeaderPacking *packing, int *systemError);

// stubdecoders.h: a package's archives decoded by the stub's own archive layer (archive/),
// built for the host over the Win32 shim: the same block strategies (held and decoded by
// threads, held through the reader, streamed), the same filters and the same CRC checks
// the stub runs when it extracts. Paths are UTF-8; no wide characters cross this header,
// for the layer is compiled with 16-bit wchar_t and the rest of qvpack is not.
#pragma once

#include <stdint.h>

#include <string>

#include "host/bytebuffer.h"

// How the stub gets an archive's entries out: the payload by the strategy of each block
// (ArchiveLocateEntry; streamed entries read to their last piece), the runtime archive
// at start-up through the reader and its block cache (ArchiveExtractEntry).
enum StubReading { kReadAsExtraction, kReadAsStartUp };

// Gets every entry of the 7z archive at offset out in order, the way reading says,
// checking each one's size and CRC. Returns 0, or the archive layer's code (the 7z
// reader's codes, plus 11: the file could not be opened, or an entry does not fit its
// block) with *failedEntry the entry it failed on (0xFFFFFFFF: opening the archive).
// *entryCount is the archive's entry count.
int DecodeWithStubDecoders(const std::string &packagePath, uint64_t offset, StubReading reading,
                           uint32_t *entryCount, uint32_t *failedEntry);

// Gets entry index of the archive at offset out all at once through the reader and its
// block cache, as the stub's start-up does with the runtime archive, into *data.
// Returns 0 or the archive layer's code.
int ExtractWithStubReader(const std::string &packagePath, uint64_t offset, uint32_t index, ByteBuffer *data);

// How many independent parts the stub's threads split block blockIndex of the archive at
// offset into (1: decoded in one stretch), or 0 when they do not decode it (another
// coding, or the archive cannot be opened).
uint32_t StubBlockParts(const std::string &packagePath, uint64_t offset, uint32_t blockIndex);

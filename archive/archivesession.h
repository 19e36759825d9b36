// archivesession.h: one 7z archive inside the package file, read through the LZMA SDK's
// reader where it lies, without copying it out. A session is opened, queried, read entry
// by entry (blockstrategy.h) and released; its fields belong to this layer alone.
#pragma once

#include <stdint.h>
#include <windows.h>

extern "C" {
#include "7z.h"
}

#include "archiveresult.h"
#include "blockdecode.h"
#include "blockparts.h"
#include "blockstream.h"
#include "packagefile.h"

// One run's archive objects. Set up with ArchivePrepare before anything else, released
// with ArchiveCleanUp on every path.
struct ArchiveSession {
  ISzAlloc mainAllocator;
  ISzAlloc tempAllocator;
  PackageFile file;
  CLookToRead2 lookStream;
  CSzArEx database; // initialised by ArchivePrepare, so freeing it is always valid
  const wchar_t *packagePath; // as opened, for the decoding threads' own handles
  // The decoded-block cache, kept from one extraction to the next.
  UInt32 blockIndex;
  Byte *blockBuffer;
  size_t blockBufferSize;
  // The threads that decode the block held in blockBuffer, when they do.
  BlockDecode blockDecode;
  // A block that cannot be held whole is decoded in order instead, through this stream;
  // the entry being read from it and what of the entry is left.
  BlockStream blockStream;
  // A large block of independent parts is decoded side by side instead, and handed out
  // in order as a streamed one is.
  BlockParts blockParts;
  UInt32 streamedEntry;
  UInt64 entryLeft;
  UInt32 entryCrc;
};

// Builds the reader's process-wide CRC-32 tables.
void ArchiveBuildCrcTables(void);

// Sets up the allocators, the (unopened) file stream, the exact-mode look-ahead stream
// with no buffer, the empty database and the empty block cache.
void ArchivePrepare(ArchiveSession *session);

// Opens the archive at offset inside the package file: the file, the position, the
// look-ahead buffer, the database. Returns 0 or the first failure's code (11 for the
// file, 2 for the buffer, else the reader's); ArchiveCleanUp is valid either way.
int ArchiveOpenAt(ArchiveSession *session, const wchar_t *packagePath, uint64_t offset);

// Opens the archive that the signature search finds from searchStart on (the runtime
// archive behind the payload), in the same steps; 17 when the search finds none.
int ArchiveOpenBehind(ArchiveSession *session, const wchar_t *packagePath, uint64_t searchStart);

// Entry queries on the open database.
UInt32 ArchiveEntryCount(const ArchiveSession *session);
size_t ArchiveNameLength(const ArchiveSession *session, UInt32 index); // units, terminator included
void ArchiveCopyName(const ArchiveSession *session, UInt32 index, wchar_t *name);
bool ArchiveIsFolder(const ArchiveSession *session, UInt32 index);
uint64_t ArchiveEntrySize(const ArchiveSession *session, UInt32 index);
bool ArchiveAttributes(const ArchiveSession *session, UInt32 index, DWORD *attributes);
bool ArchiveModificationTime(const ArchiveSession *session, UInt32 index, FILETIME *time);

// Releases the block buffer (null allowed) and the block stream, and empties the cache.
void ArchiveReleaseBlock(ArchiveSession *session);

// Frees the database, the look-ahead buffer and closes the package file, in that order.
void ArchiveReleaseRest(ArchiveSession *session);

// ArchiveReleaseBlock, then ArchiveReleaseRest.
void ArchiveCleanUp(ArchiveSession *session);

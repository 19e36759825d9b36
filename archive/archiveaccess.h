// archiveaccess.h: drives the LZMA SDK's 7z reader over an archive that begins at an
// offset inside the package file, without copying it out.
#pragma once

#include <stdint.h>
#include <windows.h>

extern "C" {
#include "7z.h"
#include "7zCrc.h"
#include "7zFile.h"
}

#include "blockdecode.h"
#include "blockstream.h"

// Result codes: the reader's, plus the stub's own uses of 2 and 11.
enum {
  kArchiveOk = 0,
  kArchiveCorruptData = 1,  // SZ_ERROR_DATA
  kArchiveNoMemory = 2,     // SZ_ERROR_MEM
  kArchiveCrcError = 3,     // SZ_ERROR_CRC
  kArchiveUnsupported = 4,  // SZ_ERROR_UNSUPPORTED
  kArchiveBadParameter = 5, // SZ_ERROR_PARAM
  kArchiveInputEnd = 6,     // SZ_ERROR_INPUT_EOF
  kArchiveReadError = 8,    // SZ_ERROR_READ
  kArchiveFailure = 11,     // SZ_ERROR_FAIL; also: package file not opened or positioned
  kArchiveStructure = 16,   // SZ_ERROR_ARCHIVE
  kArchiveNotFound = 17     // SZ_ERROR_NO_ARCHIVE
};


// One run's archive objects. Set up with ArchivePrepare before anything else, released
// with ArchiveCleanUp on every path.
struct ArchiveSession {
  ISzAlloc mainAllocator;
  ISzAlloc tempAllocator;
  CFileInStream fileStream;
  CLookToRead2 lookStream;
  CSzArEx database;
  bool databaseReady; // initialised (possibly empty), so freeing it is valid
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
  UInt32 streamedEntry;
  UInt64 entryLeft;
  UInt32 entryCrc;
};

// Where an extracted entry's bytes are: in the block buffer (size bytes at offset), or,
// for a streamed block, to be read in pieces with ArchiveReadEntry.
struct EntryBytes {
  bool streamed;
  size_t offset;
  uint64_t size;
};

// The largest block held whole in memory; larger ones, and blocks whose buffer cannot be
// allocated, are streamed. A setting for the tests, which lower it.
extern uint64_t g_wholeBlockLimit;

// Builds the reader's process-wide CRC-32 tables.
void ArchiveBuildCrcTables(void);

// Sets up the allocators, the (unopened) file stream and the exact-mode look-ahead
// stream with no buffer, and the empty block cache.
void ArchivePrepare(ArchiveSession *session);

// Opens the package file for reading: 0 or 11.
int ArchiveOpenFile(ArchiveSession *session, const wchar_t *packagePath);

// Moves the file stream to offset from the file's beginning: 0 or 11.
int ArchiveSeekFile(ArchiveSession *session, uint64_t offset);

// Allocates the look-ahead buffer and attaches the file stream to it: 0 or 2.
int ArchiveAttachLookAhead(ArchiveSession *session);

// Initialises the archive database to empty.
void ArchiveInitDatabase(ArchiveSession *session);

// Opens the archive at the stream's current position; resets the block cache.
int ArchiveOpenDatabase(ArchiveSession *session);

// Opens the archive at offset inside the package file: file, seek, look-ahead buffer,
// database. Returns 0 or the first failure's code; ArchiveCleanUp is valid either way.
int ArchiveOpenAt(ArchiveSession *session, const wchar_t *packagePath, uint64_t offset);

// Extracts entry index through the block cache; its bytes are then *size bytes at
// session->blockBuffer + *offset, valid until the next extraction or clean-up.
int ArchiveExtractEntry(ArchiveSession *session, UInt32 index, size_t *offset, size_t *size);

// Extracts entry index. A block that can be held whole is decoded into the block cache,
// on threads that go on decoding the block's later entries while the caller writes this
// one (LZMA and LZMA2; other methods through the reader, all at once); the entry's bytes
// are decoded and checked when this returns. A block that cannot be held is decoded in
// order up to the entry's first byte instead. Returns 0 or the reader's code.
int ArchiveLocateEntry(ArchiveSession *session, UInt32 index, EntryBytes *bytes);

// The next bytes of a streamed entry located last: at most wanted, at *data, valid until
// the next call; *got is 0 once the entry is complete. The entry's CRC-32 is checked
// with its last byte (3 when it differs).
int ArchiveReadEntry(ArchiveSession *session, size_t wanted, const Byte **data, size_t *got);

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

// Shows the fixed English message for a result code.
void ShowArchiveError(int code);

// The fixed English message for a result code.
const wchar_t *ArchiveErrorText(int code);

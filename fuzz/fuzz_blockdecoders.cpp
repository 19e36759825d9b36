// fuzz_blockdecoders.cpp: the stub's own block decoders over arbitrary bytes as a payload
// archive: every entry got out in order by its block's strategy (held and decoded by
// threads, held through the reader, or streamed piece by piece), with every filter the
// reader takes, against the SDK's reader decoding the same archive whole.
//
// The first byte chooses how: bit 0 streams every block (as one too large to hold),
// bit 1 lets parts of 4 KiB have threads of their own, bit 2 skips every other entry
// (the stream then decodes past them), bit 3 reads streamed entries in pieces of 1 to 8
// KiB (bits 4-6) instead of as they come, bit 7 decodes a block of parts side by side in
// windows of the threads' own instead of holding it (with bit 6, windows of 6 KiB, which
// the parts' bytes wrap around). The rest is the archive.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "archivesession.h"
#include "blockstrategy.h"
#include "sdkmemoryarchive.h"
#include "shim/winshim.h"

extern "C" {
#include "7zCrc.h"
}

namespace {

enum : uint64_t { kBlockLimit = 16 << 20 }; // larger blocks are left out: their memory is not the point

// The reader's own view of the archive: each entry decoded through SzArEx_Extract, with
// its result (0, or the reader's code).
struct ReaderEntry {
  int result;
  std::vector<Byte> bytes;
};

void *Allocate(ISzAllocPtr, size_t size) { return size == 0 ? nullptr : malloc(size); }
void Release(ISzAllocPtr, void *block) { free(block); }
const ISzAlloc kAllocator = {Allocate, Release};

// Reads the archive with the SDK's reader alone, over a look-ahead stream of its own.
bool ReadWithReader(const uint8_t *data, size_t size, std::vector<ReaderEntry> *entries) {
  static SdkMemoryArchive archive;
  bool opened = SdkMemoryArchiveOpen(&archive, data, size, &kAllocator) == SZ_OK;
  const CSzArEx &db = archive.database;
  for (UInt32 block = 0; opened && block < db.db.NumFolders; ++block)
    if (SzAr_GetFolderUnpackSize(&db.db, block) > kBlockLimit) opened = false;
  UInt32 blockIndex = 0xFFFFFFFF;
  Byte *blockBuffer = nullptr;
  size_t blockSize = 0;
  for (UInt32 i = 0; opened && i < db.NumFiles; ++i) {
    size_t offset = 0, got = 0;
    ReaderEntry entry;
    entry.result = SzArEx_Extract(&db, &archive.look.vt, i, &blockIndex, &blockBuffer, &blockSize, &offset, &got,
                                  &kAllocator, &kAllocator);
    if (entry.result == SZ_OK && got != 0) entry.bytes.assign(blockBuffer + offset, blockBuffer + offset + got);
    // After a failure the reader would serve the next entry from what it decoded of the
    // block before the fault: each entry is judged by the whole block decoded again.
    if (entry.result != SZ_OK) {
      free(blockBuffer);
      blockBuffer = nullptr;
      blockIndex = 0xFFFFFFFF;
    }
    entries->push_back(entry);
  }
  free(blockBuffer);
  SdkMemoryArchiveClose(&archive, &kAllocator);
  return opened;
}

// Gets entry index out with the stub's decoders: its bytes, or the code it failed with.
int ReadEntry(ArchiveSession *session, UInt32 index, size_t piece, std::vector<Byte> *bytes) {
  EntryBytes located = {false, nullptr, 0};
  int result = ArchiveLocateEntry(session, index, &located);
  if (result != kArchiveOk) return result;
  if (located.size != ArchiveEntrySize(session, index)) abort();
  if (!located.streamed) {
    if (located.size != 0) bytes->assign(located.data, located.data + located.size);
    return kArchiveOk;
  }
  for (;;) {
    const Byte *data = nullptr;
    size_t got = 0;
    result = ArchiveReadEntry(session, piece, &data, &got);
    if (result != kArchiveOk) return result;
    if (got == 0) break;
    if (got > piece) abort();
    bytes->insert(bytes->end(), data, data + got);
  }
  if (bytes->size() != located.size) abort(); // a streamed entry ends where its size says
  return kArchiveOk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static bool prepared = false;
  if (!prepared) {
    ArchiveBuildCrcTables();
    ShimSetProcessors(4); // threads, whatever the machine
    prepared = true;
  }
  Byte mode = data[0];
  data++;
  size--;
  std::vector<ReaderEntry> expected;
  if (!ReadWithReader(data, size, &expected)) return 0;

  g_wholeBlockLimit = (mode & 1) != 0 ? 0 : 0xFFFFFFFF;
  g_segmentMinimum = (mode & 2) != 0 ? 1 << 12 : 1 << 20;
  g_partsHeldLimit = (mode & 0x80) != 0 ? 0 : (uint64_t)128 << 20;
  g_partWindowsMost = (mode & 0xC0) == 0xC0 ? 24 << 10 : (UInt64)320 << 20;
  size_t piece = (mode & 8) != 0 ? (size_t)(((mode >> 4) & 7) + 1) << 10 : (size_t)-1;
  ShimSetFile(data, size);
  ArchiveSession session;
  ArchivePrepare(&session);
  if (ArchiveOpenAt(&session, L"package.exe", 0) != kArchiveOk) abort(); // the reader opened it above
  if (ArchiveEntryCount(&session) != expected.size()) abort();
  for (UInt32 i = 0; i < expected.size(); ++i) {
    if ((mode & 4) != 0 && i % 2 == 1) continue;
    std::vector<Byte> bytes;
    int result = ReadEntry(&session, i, piece, &bytes);
    // A block too large to hold is streamed, and only LZMA and LZMA2 blocks can be.
    UInt32 block = session.database.FileToFolder[i];
    if ((mode & 1) != 0 && result == kArchiveNoMemory && block != 0xFFFFFFFF &&
        !BlockDecodeTakes(&session.database, block))
      continue;
    // What the reader decodes, the stub's decoders decode, to the same bytes; where the
    // stub hands out an entry the reader refuses, its bytes (checked by their CRC) are
    // what the reader decoded before it found the fault further on.
    if (expected[i].result == SZ_OK && (result != kArchiveOk || bytes != expected[i].bytes)) abort();
    if (result == kArchiveOk && expected[i].result == SZ_OK && bytes.size() != expected[i].bytes.size()) abort();
  }
  ArchiveCleanUp(&session);
  ShimSetFile(nullptr, 0);
  // Every handle is closed and every thread joined on every path.
  if (ShimOpenHandles() != 0) abort();
  return 0;
}

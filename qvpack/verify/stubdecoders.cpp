// stubdecoders.cpp: the stub's archive layer driven as the stub drives it.
#include "verify/stubdecoders.h"

#include <windows.h>

#include <vector>

#include "archivesession.h"
#include "blockstrategy.h"

// A 32-bit stub cannot allocate a block of 768 MiB or more and streams it instead: the
// host, which could, takes the same way, with the same memory.
static const uint64_t kHeldBlockLimit = (768u << 20) - 1;

// The path in UTF-16, as the layer opens files (through the shim, which turns it back).
static std::vector<wchar_t> WidePath(const std::string &path) {
  int units = MultiByteToWideChar(CP_UTF8, 0, path.data(), (int)path.size(), nullptr, 0);
  std::vector<wchar_t> wide((size_t)units + 1, 0);
  MultiByteToWideChar(CP_UTF8, 0, path.data(), (int)path.size(), wide.data(), units);
  return wide;
}

// Opens the archive at offset into a prepared session.
static int OpenSession(ArchiveSession *session, const std::vector<wchar_t> &path, uint64_t offset) {
  ArchiveBuildCrcTables();
  g_wholeBlockLimit = kHeldBlockLimit;
  ArchivePrepare(session);
  return ArchiveOpenAt(session, path.data(), offset);
}

// Reads a streamed entry to its last piece, as the extraction writes it.
static int ReadStreamedEntry(ArchiveSession *session, uint64_t size) {
  uint64_t total = 0;
  for (;;) {
    const Byte *data = nullptr;
    size_t got = 0;
    int result = ArchiveReadEntry(session, (size_t)-1, &data, &got);
    if (result != kArchiveOk) return result;
    if (got == 0) break;
    total += got;
  }
  return total == size ? kArchiveOk : kArchiveCorruptData;
}

int DecodeWithStubDecoders(const std::string &packagePath, uint64_t offset, StubReading reading,
                           uint32_t *entryCount, uint32_t *failedEntry) {
  std::vector<wchar_t> path = WidePath(packagePath);
  ArchiveSession session;
  *failedEntry = 0xFFFFFFFF;
  *entryCount = 0;
  int result = OpenSession(&session, path, offset);
  if (result == kArchiveOk) *entryCount = ArchiveEntryCount(&session);
  // Every entry, folders too: the stub locates each before it writes it.
  for (UInt32 i = 0; result == kArchiveOk && i < *entryCount; ++i) {
    *failedEntry = i;
    EntryBytes bytes = {false, nullptr, 0};
    result = reading == kReadAsStartUp ? ArchiveExtractEntry(&session, i, &bytes)
                                       : ArchiveLocateEntry(&session, i, &bytes);
    uint64_t size = ArchiveEntrySize(&session, i);
    if (result == kArchiveOk && bytes.size != size) result = kArchiveCorruptData;
    if (result == kArchiveOk && bytes.streamed) result = ReadStreamedEntry(&session, size);
  }
  if (result == kArchiveOk) *failedEntry = 0xFFFFFFFF;
  ArchiveCleanUp(&session);
  return result;
}

int ExtractWithStubReader(const std::string &packagePath, uint64_t offset, uint32_t index, ByteBuffer *data) {
  data->clear();
  std::vector<wchar_t> path = WidePath(packagePath);
  ArchiveSession session;
  int result = OpenSession(&session, path, offset);
  if (result == kArchiveOk && index >= ArchiveEntryCount(&session)) result = kArchiveFailure;
  EntryBytes bytes = {false, nullptr, 0};
  if (result == kArchiveOk) result = ArchiveExtractEntry(&session, index, &bytes);
  if (result == kArchiveOk && bytes.size != ArchiveEntrySize(&session, index)) result = kArchiveCorruptData;
  if (result == kArchiveOk && bytes.size != 0) data->assign(bytes.data, bytes.data + bytes.size);
  ArchiveCleanUp(&session);
  return result;
}

uint32_t StubBlockParts(const std::string &packagePath, uint64_t offset, uint32_t blockIndex) {
  std::vector<wchar_t> path = WidePath(packagePath);
  ArchiveSession session;
  uint32_t parts = 0;
  if (OpenSession(&session, path, offset) == kArchiveOk && blockIndex < session.database.db.NumFolders)
    parts = BlockDecodeParts(&session.database, blockIndex, path.data());
  ArchiveCleanUp(&session);
  return parts;
}

// packagereader.cpp: the package's layout facts and its archives, listed with the LZMA SDK's
// reader and decoded with the stub's own decoders.
#include "7z.h"
#include "7zCrc.h"
#include "7zFile.h"

#include "verify/packagereader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "crc32.h"
#include "packageformat.h"
#include "pe/peimage.h"
#include "pe/pefile.h"
#include "runtimesearch.h"
#include "verify/stubdecoders.h"
#include "texts/textcodec.h"

enum {
  kLookAheadBytes = 1 << 16,
  kCertificateDirectoryOffset = 24 + 96 + 8 * 4, // from the PE signature
  kChecksumFieldOffset = 24 + 64,                // from the PE signature
  kDirectoryCountOffset = 24 + 92,               // from the PE signature
  kMaxImageBytes = 64 << 20
};

static void *AllocateBlock(ISzAllocPtr, size_t size) { return size == 0 ? nullptr : malloc(size); }
static void ReleaseBlock(ISzAllocPtr, void *block) { free(block); }
static const ISzAlloc kAllocator = {AllocateBlock, ReleaseBlock};

static std::string ReaderResultText(SRes result) {
  switch (result) {
  case SZ_ERROR_DATA: return "the data is damaged";
  case SZ_ERROR_MEM: return "out of memory";
  case SZ_ERROR_CRC: return "a CRC does not match";
  case SZ_ERROR_UNSUPPORTED: return "it uses a method or a feature the stub's reader does not have";
  case SZ_ERROR_INPUT_EOF: return "it runs past the end of the file";
  case SZ_ERROR_READ: return "the file cannot be read";
  case SZ_ERROR_ARCHIVE: return "its header is damaged";
  case SZ_ERROR_NO_ARCHIVE: return "there is no 7z archive";
  case SZ_ERROR_FAIL: return "the file cannot be opened, or an entry does not fit its block";
  }
  return "the 7z reader failed with code " + std::to_string(result);
}

// A dictionary size as 7-Zip writes it: a power of two as its exponent, else in k or m.
static std::string DictionaryText(UInt32 size) {
  for (int bits = 0; bits < 32; ++bits)
    if (size == (1u << bits)) return std::to_string(bits);
  if (size % (1u << 20) == 0) return std::to_string(size >> 20) + "m";
  if (size % (1u << 10) == 0) return std::to_string(size >> 10) + "k";
  return std::to_string(size) + "b";
}

static std::string MethodName(UInt32 id, const Byte *props, unsigned propsSize) {
  switch (id) {
  case 0x00: return "Copy";
  case 0x21:
    if (propsSize == 1 && props[0] <= 40) return "LZMA2:" + std::to_string(props[0] / 2 + 12) + (props[0] & 1 ? ".5" : "");
    return "LZMA2";
  case 0x030101:
    return propsSize == 5 ? "LZMA:" + DictionaryText(ReadLe32(props + 1)) : "LZMA";
  case 0x03: return propsSize == 1 ? "Delta:" + std::to_string(props[0] + 1) : "Delta";
  case 0x0303011B: return "BCJ2";
  case 0x03030103: return "BCJ";
  case 0x03030205: return "PPC";
  case 0x03030401: return "IA64";
  case 0x03030501: return "ARM";
  case 0x03030701: return "ARMT";
  case 0x03030805: return "SPARC";
  case 0x0A: return "ARM64";
  case 0x0B: return "RISCV";
  case 0x020302: return "Swap2";
  case 0x020304: return "Swap4";
  case 0x030401: return "PPMD";
  case 0x040108: return "Deflate";
  case 0x040109: return "Deflate64";
  case 0x040202: return "BZip2";
  case 0x06F10701: return "7zAES";
  }
  char text[24];
  snprintf(text, sizeof text, "method-%X", (unsigned)id);
  return text;
}

static std::string FolderMethods(const CSzAr *archive, UInt32 folder) {
  CSzFolder parsed;
  CSzData data;
  data.Data = archive->CodersData + archive->FoCodersOffsets[folder];
  data.Size = archive->FoCodersOffsets[folder + 1] - archive->FoCodersOffsets[folder];
  if (SzGetNextFolderItem(&parsed, &data) != SZ_OK) return "?";
  // The folder lists its coders from the last one applied when packing; shown the other
  // way round, as 7-Zip shows them (the filter first).
  std::string methods;
  for (UInt32 i = parsed.NumCoders; i-- > 0;) {
    const CSzCoderInfo &coder = parsed.Coders[i];
    const Byte *props = archive->CodersData + archive->FoCodersOffsets[folder] + coder.PropsOffset;
    if (!methods.empty()) methods += " ";
    methods += MethodName(coder.MethodID, props, coder.PropsSize);
  }
  return methods;
}

static int ReadStartHeaderAt(int fd, uint64_t offset, uint64_t *physicalSize) {
  uint8_t header[kSevenZipStartHeaderSize];
  if (pread(fd, header, sizeof header, (off_t)offset) != (ssize_t)sizeof header) return 1;
  if (memcmp(header, kSevenZipSignature, kSevenZipSignatureSize) != 0) return 1;
  *physicalSize = kSevenZipStartHeaderSize + ReadLe64(header + 12) + ReadLe64(header + 20);
  return 0;
}

// The reader's objects over one archive in the package file, opened in exact mode as in
// the stub: the reader gets the bytes it asks for and no more.
struct OpenArchive {
  CFileInStream fileStream;
  CLookToRead2 lookStream;
  CSzArEx database;
};

static SRes OpenPackageArchive(const std::string &packagePath, uint64_t offset, OpenArchive *archive) {
  Crc32Prepare();
  FileInStream_CreateVTable(&archive->fileStream);
  File_Construct(&archive->fileStream.file);
  LookToRead2_CreateVTable(&archive->lookStream, False);
  archive->lookStream.realStream = &archive->fileStream.vt;
  archive->lookStream.buf = (Byte *)malloc(kLookAheadBytes);
  archive->lookStream.bufSize = kLookAheadBytes;
  LookToRead2_INIT(&archive->lookStream);
  SzArEx_Init(&archive->database);

  SRes result = archive->lookStream.buf ? SZ_OK : SZ_ERROR_MEM;
  if (result == SZ_OK && InFile_Open(&archive->fileStream.file, packagePath.c_str()) != 0) result = SZ_ERROR_READ;
  Int64 position = (Int64)offset;
  if (result == SZ_OK && File_Seek(&archive->fileStream.file, &position, SZ_SEEK_SET) != 0) result = SZ_ERROR_READ;
  if (result == SZ_OK) result = SzArEx_Open(&archive->database, &archive->lookStream.vt, &kAllocator, &kAllocator);
  return result;
}

// Allowed after a failed open.
static void CloseArchive(OpenArchive *archive) {
  SzArEx_Free(&archive->database, &kAllocator);
  free(archive->lookStream.buf);
  File_Close(&archive->fileStream.file);
}

static std::string ArchivePlace(uint64_t offset) { return "the 7z archive at offset " + std::to_string(offset); }

int ReadPackageArchive(const std::string &packagePath, uint64_t offset, ArchiveInfo *info, std::string *message) {
  *info = ArchiveInfo();
  info->start = offset;
  OpenArchive archive;
  SRes result = OpenPackageArchive(packagePath, offset, &archive);
  const CSzArEx &database = archive.database;
  if (result == SZ_OK) {
    int fd = open(packagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ReadStartHeaderAt(fd, offset, &info->physicalSize);
      close(fd);
    }
    info->blocks = database.db.NumFolders;
    for (UInt32 block = 0; block < database.db.NumFolders; ++block)
      info->blockMethods.push_back(FolderMethods(&database.db, block));
  }
  for (UInt32 i = 0; result == SZ_OK && i < database.NumFiles; ++i) {
    ArchiveEntryInfo entry;
    size_t nameUnits = SzArEx_GetFileNameUtf16(&database, i, nullptr);
    std::vector<UInt16> name(nameUnits + 1, 0);
    SzArEx_GetFileNameUtf16(&database, i, name.data());
    for (size_t k = 0; k + 1 < nameUnits; ++k) entry.name.push_back((char16_t)name[k]);
    entry.isFolder = SzArEx_IsDir(&database, i);
    entry.size = SzArEx_GetFileSize(&database, i);
    entry.hasTime = SzBitWithVals_Check(&database.MTime, i);
    entry.fileTime = entry.hasTime ? ((uint64_t)database.MTime.Vals[i].High << 32) | database.MTime.Vals[i].Low : 0;
    entry.hasAttributes = SzBitWithVals_Check(&database.Attribs, i);
    entry.attributes = entry.hasAttributes ? database.Attribs.Vals[i] : 0;
    entry.hasCrc = SzBitWithVals_Check(&database.CRCs, i);
    entry.crc = entry.hasCrc ? database.CRCs.Vals[i] : 0;
    UInt32 folder = database.FileToFolder[i];
    entry.block = folder == (UInt32)-1 ? -1 : (int64_t)folder;
    entry.method = folder == (UInt32)-1 ? "-" : info->blockMethods[folder];
    info->entries.push_back(entry);
  }
  if (result != SZ_OK) *message = ArchivePlace(offset) + ": " + ReaderResultText(result);
  CloseArchive(&archive);
  return result == SZ_OK ? 0 : 1;
}

// Where an archive fault lies: the archive, the block (its index and methods) and the entry.
static std::string FaultPlace(const ArchiveInfo &info, uint32_t entryIndex) {
  std::string where = ArchivePlace(info.start);
  if (entryIndex < info.entries.size()) {
    const ArchiveEntryInfo &entry = info.entries[entryIndex];
    if (entry.block >= 0)
      where += ", block " + std::to_string(entry.block) + " (" + info.blockMethods[(size_t)entry.block] + ")";
    where += ", entry " + QuoteEntryName(entry.name);
  }
  return where;
}

int DecodePackageArchive(const std::string &packagePath, const ArchiveInfo &info, bool runtime,
                         std::string *message) {
  uint32_t count = 0, failed = 0xFFFFFFFF;
  int result = DecodeWithStubDecoders(packagePath, info.start, runtime ? kReadAsStartUp : kReadAsExtraction,
                                      &count, &failed);
  // The listing was read from the same file a moment ago; another one means the file changed.
  if (result == SZ_OK && count != info.entries.size()) result = SZ_ERROR_FAIL;
  if (result != SZ_OK) *message = FaultPlace(info, failed) + ": " + ReaderResultText(result);
  return result == SZ_OK ? 0 : 1;
}

int ExtractArchiveEntry(const std::string &packagePath, const ArchiveInfo &info, size_t index, ByteBuffer *data,
                        std::string *message) {
  int result = index < info.entries.size()
                   ? ExtractWithStubReader(packagePath, info.start, (uint32_t)index, data)
                   : SZ_ERROR_FAIL;
  if (result != SZ_OK) *message = FaultPlace(info, (uint32_t)index) + ": " + ReaderResultText(result);
  return result == SZ_OK ? 0 : 1;
}

// Reads the package file from where the search starts, for FindRuntimeArchive.
struct FileReadPosition {
  int fd;
  uint64_t position;
};

static int ReadNextFromFile(void *context, uint8_t *buffer, size_t *size) {
  FileReadPosition *file = (FileReadPosition *)context;
  ssize_t got = pread(file->fd, buffer, *size, (off_t)file->position);
  if (got < 0) return 1;
  *size = (size_t)got;
  file->position += (uint64_t)got;
  return 0;
}

int ReadPackageFacts(const std::string &packagePath, PackageFacts *facts, std::string *message) {
  *facts = PackageFacts();
  int fd = open(packagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *message = packagePath + ": cannot open: " + strerror(errno);
    return 1;
  }
  struct stat info;
  uint8_t head[kPeHeadBytes] = {};
  ssize_t got = fstat(fd, &info) == 0 ? pread(fd, head, sizeof head, 0) : -1;
  int failed = 0;
  if (got < 0) {
    *message = packagePath + ": cannot read: " + strerror(errno);
    failed = 1;
  }
  facts->fileLength = failed ? 0 : (uint64_t)info.st_size;
  int result = failed ? kStubImageOk : FindOverlayStart(head, (size_t)got, &facts->overlayStart);
  if (!failed && result != kStubImageOk) {
    *message = packagePath + ": " + StubImageResultText(result);
    failed = 1;
  }
  if (!failed && facts->overlayStart > facts->fileLength) {
    *message = packagePath + ": its section table ends the image beyond the end of the file";
    failed = 1;
  }
  uint8_t header[kPackageHeaderSize];
  if (!failed && pread(fd, header, sizeof header, facts->overlayStart) != (ssize_t)sizeof header) {
    *message = packagePath + ": the file ends at its image: there is no package header (a bare stub?)";
    failed = 1;
  }
  if (!failed) {
    memcpy(facts->magic, header, 2);
    facts->payloadSize = ReadLe64(header + kPackageHeaderPayloadSizeOffset);
    facts->dataEnd = ReadLe64(header + kPackageHeaderDataEndOffset);
    uint32_t peOffset = ReadLe32(head + kPeLfanewOffset);
    facts->certificateEntryOffset = peOffset + kCertificateDirectoryOffset;
    // As the stub looks: an image with four data directories or fewer has no certificate table.
    if (ReadLe32(head + peOffset + kDirectoryCountOffset) > 4) {
      facts->certificateOffset = ReadLe32(head + facts->certificateEntryOffset);
      facts->certificateSize = ReadLe32(head + facts->certificateEntryOffset + 4);
    }
    facts->checksumOffset = peOffset + kChecksumFieldOffset;
    facts->storedChecksum = ReadLe32(head + facts->checksumOffset);
    // A PayloadSize that wraps the start position round is a damaged header: nothing to search.
    uint64_t searchStart = (uint64_t)facts->overlayStart + kPackageHeaderSize + facts->payloadSize;
    FileReadPosition reading = {fd, searchStart};
    ByteSource source = {ReadNextFromFile, &reading};
    std::vector<uint8_t> window(kSearchWindowSize);
    facts->runtimeFound = searchStart >= facts->overlayStart &&
                          FindRuntimeArchive(&source, searchStart, window.data(), window.size(), &facts->runtimeStart);
    // A stub image is a few hundred KiB; a section table that claims more is not read whole.
    facts->image.resize(facts->overlayStart <= kMaxImageBytes ? facts->overlayStart : 0);
    if (pread(fd, facts->image.data(), facts->image.size(), 0) != (ssize_t)facts->image.size()) {
      *message = packagePath + ": cannot read its image";
      failed = 1;
    }
  }
  close(fd);
  if (!failed) {
    int error = ComputeFileChecksum(packagePath, facts->checksumOffset, &facts->computedChecksum);
    if (error) {
      *message = packagePath + ": cannot read: " + strerror(error);
      failed = 1;
    }
  }
  return failed;
}

std::string FormatFileTime(uint64_t fileTime) {
  time_t seconds = (time_t)(fileTime / 10000000 - 11644473600ull);
  struct tm parts;
  gmtime_r(&seconds, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string FormatAttributes(uint32_t attributes) {
  static const struct {
    uint32_t bit;
    char letter;
  } kLetters[] = {{0x10, 'D'}, {0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x20, 'A'}};
  std::string text;
  uint32_t rest = attributes;
  for (const auto &l : kLetters)
    if (attributes & l.bit) {
      text += l.letter;
      rest &= ~l.bit;
    }
  if (rest) {
    char hex[16];
    snprintf(hex, sizeof hex, "%s0x%X", text.empty() ? "" : "+", (unsigned)rest);
    text += hex;
  }
  return text.empty() ? "-" : text;
}

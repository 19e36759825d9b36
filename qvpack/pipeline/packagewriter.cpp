// packagewriter.cpp: writes a package file in the layout of packageformat.h.
#include "pipeline/packagewriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/hostfiles.h"
#include "packageformat.h"
#include "pe/peimage.h"
#include "pe/pefile.h"
#include "sevenzip/archiveattributes.h"

static const char kPackageMagic[2] = {'Q', 'V'};
enum { kPeChecksumFromSignature = 4 + 20 + 64 }; // signature, file header, offset in the optional header

namespace fs = std::filesystem;

// A file's length and up to capacity of its first bytes.
static std::error_code ReadLengthAndHead(const std::string &path, uint64_t *length, uint8_t *head, size_t capacity,
                                         size_t *got) {
  std::error_code error;
  *length = fs::file_size(path, error);
  if (error) {
    *length = 0;
    return error;
  }
  return std::error_code(ReadFileHead(path, head, capacity, got), std::generic_category());
}

int CheckStubFile(const std::string &stubPath, uint32_t *overlayStart, std::string *message) {
  *overlayStart = 0;
  uint64_t length = 0;
  uint8_t head[kPeHeadBytes];
  size_t got = 0;
  std::error_code error = ReadLengthAndHead(stubPath, &length, head, sizeof head, &got);
  if (error) {
    *message = stubPath + ": cannot read the stub: " + error.message();
    return 1;
  }
  int result = CheckStubImage(head, got, length, overlayStart);
  if (result != kStubImageOk) {
    *message = stubPath + ": not usable as a stub: " + StubImageResultText(result);
    return 1;
  }
  return 0;
}

int ReadStubFile(const std::string &stubPath, ByteBuffer *image, uint32_t *overlayStart, std::string *message) {
  image->clear();
  if (CheckStubFile(stubPath, overlayStart, message) != 0) return 1;
  image->resize(*overlayStart);
  size_t got = 0;
  int error = ReadFileHead(stubPath, image->data(), image->size(), &got);
  if (!error && got != image->size()) error = EIO;
  if (error) {
    *message = stubPath + ": cannot read the stub: " + strerror(error);
    image->clear();
    return 1;
  }
  return 0;
}

uint64_t StubChecksumOffset(const ByteBuffer &image) {
  return (uint64_t)ReadLe32(image.data() + kPeLfanewOffset) + kPeChecksumFromSignature;
}

static void StoreLe64(uint8_t *bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

void FormatPackageHeader(uint64_t payloadSize, uint64_t dataEnd, uint8_t *header) {
  PackageHeaderBytes record;
  memcpy(record.magic, kPackageMagic, sizeof record.magic);
  StoreLe64(record.payloadSize, payloadSize);
  StoreLe64(record.dataEnd, dataEnd);
  memcpy(header, &record, kPackageHeaderSize);
}

// An archive must start with a sound 7z start header: the stub's signature search takes the
// first one it finds behind the payload.
static int CheckArchiveFile(const std::string &path, uint64_t *length, std::string *message) {
  uint8_t startHeader[kSevenZipStartHeaderSize];
  size_t got = 0;
  std::error_code error = ReadLengthAndHead(path, length, startHeader, sizeof startHeader, &got);
  if (error) {
    *message = path + ": cannot read the archive: " + error.message();
    return 1;
  }
  uint64_t headerOffset = 0, headerSize = 0;
  int result = got == sizeof startHeader ? ReadStartHeader(startHeader, *length, &headerOffset, &headerSize)
                                         : kSevenZipNoSignature;
  if (result != kSevenZipOk) {
    *message = path + ": " + SevenZipHeaderResultText(result);
    return 1;
  }
  return 0;
}

static int WriteAll(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    data += put;
    size -= (size_t)put;
  }
  return 0;
}

// Appends exactly expected bytes of source; a file that changed length since it was
// measured is an error (the header already promised its size).
static int AppendFile(int fd, const std::string &target, const std::string &source, uint64_t expected, std::string *message) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *message = source + ": cannot open: " + strerror(errno);
    return 1;
  }
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t copied = 0;
  int readError = 0, writeError = 0;
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readError = errno;
    if (got <= 0) break;
    writeError = WriteAll(fd, buffer.data(), (size_t)got);
    if (writeError) break;
    copied += (uint64_t)got;
  }
  close(in);
  if (readError) *message = source + ": cannot read: " + strerror(readError);
  else if (writeError) *message = target + ": cannot write: " + strerror(writeError);
  else if (copied != expected) *message = source + ": changed size while the package was written";
  else return 0;
  return 1;
}

int WritePackage(const ByteBuffer &stubImage, const std::string &stubName, const std::string &payloadArchive,
                 const std::string &runtimeArchive, const std::string &outputPath,
                 PackageLayout *layout, std::string *message) {
  *layout = PackageLayout{};
  int check = CheckStubImage(stubImage.data(), stubImage.size(), stubImage.size(), &layout->overlayStart);
  if (check != kStubImageOk) {
    *message = stubName + ": not usable as a stub: " + StubImageResultText(check);
    return 1;
  }
  if (CheckArchiveFile(payloadArchive, &layout->payloadSize, message) != 0) return 1;
  if (CheckArchiveFile(runtimeArchive, &layout->runtimeSize, message) != 0) return 1;
  layout->dataEnd = (uint64_t)layout->overlayStart + kPackageHeaderSize + layout->payloadSize + layout->runtimeSize;
  uint64_t padding = (kPackageAlignment - layout->dataEnd % kPackageAlignment) % kPackageAlignment;
  layout->fileLength = layout->dataEnd + padding;
  if (layout->fileLength > kMaxPackageFileBytes) {
    *message = outputPath + ": the package would be " + std::to_string(layout->fileLength) +
               " bytes (the payload archive " + std::to_string(layout->payloadSize) +
               "), 4 GiB or more, and Windows runs no file that large: make the payload smaller, "
               "or ship what compresses least beside the package";
    return 1;
  }

  std::string temporary = outputPath + ".tmp";
  std::error_code ignored;
  fs::remove(temporary, ignored); // a leftover of an interrupted run
  int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (out < 0) {
    *message = temporary + ": cannot create: " + strerror(errno);
    return 1;
  }
  int failed = 0;
  if (fchmod(out, 0755) != 0) {
    *message = temporary + ": cannot set its mode: " + strerror(errno);
    failed = 1;
  }
  if (!failed) {
    int error = WriteAll(out, stubImage.data(), stubImage.size());
    if (error) {
      *message = temporary + ": cannot write: " + strerror(error);
      failed = 1;
    }
  }
  if (!failed) {
    uint8_t header[kPackageHeaderSize];
    FormatPackageHeader(layout->payloadSize, layout->dataEnd, header);
    int error = WriteAll(out, header, sizeof header);
    if (error) {
      *message = temporary + ": cannot write: " + strerror(error);
      failed = 1;
    }
  }
  if (!failed) failed = AppendFile(out, temporary, payloadArchive, layout->payloadSize, message);
  if (!failed) failed = AppendFile(out, temporary, runtimeArchive, layout->runtimeSize, message);
  if (!failed) {
    static const uint8_t zeros[kPackageAlignment] = {};
    int error = WriteAll(out, zeros, (size_t)padding);
    if (error) {
      *message = temporary + ": cannot write: " + strerror(error);
      failed = 1;
    }
  }
  if (close(out) != 0 && !failed) {
    *message = temporary + ": cannot write: " + strerror(errno);
    failed = 1;
  }
  if (!failed) {
    int error = StoreFileChecksum(temporary, StubChecksumOffset(stubImage), &layout->checksum);
    if (error) {
      *message = temporary + ": cannot store the checksum: " + strerror(error);
      failed = 1;
    }
  }
  if (!failed) {
    std::error_code error;
    fs::rename(temporary, outputPath, error);
    if (error) {
      *message = outputPath + ": cannot rename " + temporary + " to it: " + error.message();
      failed = 1;
    }
  }
  if (failed) fs::remove(temporary, ignored);
  return failed;
}

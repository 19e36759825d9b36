// iconfile.cpp: .ico parsing and the group icon directory built from it.
#include "pe/iconfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packageformat.h"

enum {
  kIconHeaderSize = 6,
  kIconEntrySize = 16,      // ICONDIRENTRY in a file
  kGroupEntrySize = 14,     // GRPICONDIRENTRY in a resource
  kIconTypeIcon = 1,
  kIconTypeCursor = 2,
  kDibHeaderSize = 40,      // BITMAPINFOHEADER, the only form icons use
  kPngHeaderSize = 33,      // signature and IHDR chunk
  kMaxIconFileBytes = 16 << 20
};

static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

static int Refuse(std::string *message, const std::string &why) {
  *message = "not a usable icon file: " + why;
  return 1;
}

// Bits per pixel of a PNG from its IHDR: bit depth times samples per pixel.
static uint16_t PngBitCount(const uint8_t *png) {
  uint8_t depth = png[24], colourType = png[25];
  int samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  return (uint16_t)(depth * samples);
}

static int CheckImage(const uint8_t *data, size_t size, size_t index, IconImage *image, std::string *message) {
  std::string which = "image " + std::to_string(index + 1);
  if (size >= kPngHeaderSize && memcmp(data, kPngSignature, sizeof kPngSignature) == 0) {
    if (memcmp(data + 12, "IHDR", 4) != 0) return Refuse(message, which + " is a PNG without its IHDR chunk");
    if (ReadLe32(data + 16) == 0 || ReadLe32(data + 20) == 0) return Refuse(message, which + " is a PNG of no pixels");
    if (image->planes == 0) image->planes = 1;
    if (image->bitCount == 0) image->bitCount = PngBitCount(data);
    return 0;
  }
  if (size < kDibHeaderSize || ReadLe32(data) != kDibHeaderSize)
    return Refuse(message, which + " is neither a PNG nor a bitmap (no BITMAPINFOHEADER)");
  int32_t width = (int32_t)ReadLe32(data + 4), height = (int32_t)ReadLe32(data + 8);
  // An icon's DIB holds the XOR image and the AND mask, one above the other.
  if (width <= 0 || width > 256 || height <= 0 || height > 512)
    return Refuse(message, which + " has bitmap dimensions that do not form an icon");
  if (image->planes == 0) image->planes = ReadLe16(data + 12);
  if (image->bitCount == 0) image->bitCount = ReadLe16(data + 14);
  return 0;
}

int ParseIconFile(const uint8_t *bytes, size_t size, std::vector<IconImage> *images, std::string *message) {
  images->clear();
  if (size < kIconHeaderSize) return Refuse(message, "shorter than an icon header");
  if (ReadLe16(bytes) != 0) return Refuse(message, "no icon header (its first two bytes are not 0)");
  uint16_t type = ReadLe16(bytes + 2);
  if (type == kIconTypeCursor) return Refuse(message, "it is a cursor (.cur), not an icon");
  if (type != kIconTypeIcon) return Refuse(message, "no icon header (its type is not 1)");
  size_t count = ReadLe16(bytes + 4);
  if (count == 0) return Refuse(message, "it holds no image");
  if (count > kMaxIconImages) return Refuse(message, "more than 256 images");
  if ((size - kIconHeaderSize) / kIconEntrySize < count) return Refuse(message, "its directory runs past the end of the file");
  size_t directoryEnd = kIconHeaderSize + count * kIconEntrySize;
  std::vector<IconImage> parsed;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *entry = bytes + kIconHeaderSize + i * kIconEntrySize;
    IconImage image;
    image.width = entry[0];
    image.height = entry[1];
    image.colorCount = entry[2];
    image.planes = ReadLe16(entry + 4);
    image.bitCount = ReadLe16(entry + 6);
    uint32_t length = ReadLe32(entry + 8), offset = ReadLe32(entry + 12);
    if (length == 0) return Refuse(message, "image " + std::to_string(i + 1) + " is empty");
    if (offset < directoryEnd || offset > size || size - offset < length)
      return Refuse(message, "image " + std::to_string(i + 1) + " lies outside the file");
    if (CheckImage(bytes + offset, length, i, &image, message) != 0) return 1;
    image.data.assign(bytes + offset, bytes + offset + length);
    parsed.push_back(image);
  }
  images->swap(parsed);
  return 0;
}

int ReadIconFile(const std::string &path, std::vector<IconImage> *images, std::string *message) {
  images->clear();
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *message = path + ": cannot open the icon: " + strerror(errno);
    return 1;
  }
  struct stat info;
  int error = fstat(in, &info) != 0 ? errno : 0;
  if (!error && !S_ISREG(info.st_mode)) error = EISDIR;
  if (!error && info.st_size > kMaxIconFileBytes) {
    close(in);
    *message = path + ": not usable as an icon: larger than 16 MiB";
    return 1;
  }
  ByteBuffer bytes(error ? 0 : (size_t)info.st_size);
  size_t got = 0;
  while (!error && got < bytes.size()) {
    ssize_t n = read(in, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(in);
  if (error) {
    *message = path + ": cannot read the icon: " + strerror(error);
    return 1;
  }
  bytes.resize(got);
  std::string why;
  if (ParseIconFile(bytes.data(), bytes.size(), images, &why) != 0) {
    *message = path + ": " + why;
    return 1;
  }
  return 0;
}

ByteBuffer BuildIconGroup(const std::vector<IconImage> &images, uint16_t firstId) {
  ByteBuffer group;
  AppendLe16(&group, 0);
  AppendLe16(&group, kIconTypeIcon);
  AppendLe16(&group, (uint16_t)images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage &image = images[i];
    group.push_back(image.width);
    group.push_back(image.height);
    group.push_back(image.colorCount);
    group.push_back(0);
    AppendLe16(&group, image.planes);
    AppendLe16(&group, image.bitCount);
    AppendLe32(&group, (uint32_t)image.data.size());
    AppendLe16(&group, (uint16_t)(firstId + i));
  }
  return group;
}

int ReadIconGroupIds(const ByteBuffer &group, std::vector<uint16_t> *ids) {
  ids->clear();
  if (group.size() < kIconHeaderSize || ReadLe16(group.data()) != 0 || ReadLe16(group.data() + 2) != kIconTypeIcon)
    return 1;
  size_t count = ReadLe16(group.data() + 4);
  if ((group.size() - kIconHeaderSize) / kGroupEntrySize < count) return 1;
  for (size_t i = 0; i < count; ++i) ids->push_back(ReadLe16(group.data() + kIconHeaderSize + i * kGroupEntrySize + 12));
  return 0;
}

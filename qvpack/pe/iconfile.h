// iconfile.h: reads an .ico file into the images that become the stub's RT_ICON
// resources and the entries of its RT_GROUP_ICON "MAINICON".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host/bytebuffer.h"

struct IconImage {
  uint8_t width;  // 0 means 256
  uint8_t height; // 0 means 256
  uint8_t colorCount;
  uint16_t planes;
  uint16_t bitCount;
  ByteBuffer data; // a DIB (BITMAPINFOHEADER, XOR and AND masks) or a PNG file
};

enum { kMaxIconImages = 256 };

// Checks an .ico file held in memory: header, directory, and that every image lies in
// the file and is a DIB or a PNG. Planes and bit count that the directory leaves 0 are
// taken from the image, since Windows picks an image by them. Returns 0 or fills *message.
int ParseIconFile(const uint8_t *bytes, size_t size, std::vector<IconImage> *images, std::string *message);

// The same for a file on disk; *message names the file.
int ReadIconFile(const std::string &path, std::vector<IconImage> *images, std::string *message);

// The RT_GROUP_ICON data for images stored as RT_ICON resources firstId, firstId + 1, ...
ByteBuffer BuildIconGroup(const std::vector<IconImage> &images, uint16_t firstId);

// Reads an RT_GROUP_ICON's entries; gives the RT_ICON ids it names. Returns 0, or 1 when
// the data is not a group icon.
int ReadIconGroupIds(const ByteBuffer &group, std::vector<uint16_t> *ids);

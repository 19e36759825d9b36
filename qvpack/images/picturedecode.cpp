// picturedecode.cpp: the BMP and DIB reader of its own, and PNG through libpng.
#include "images/picturedecode.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include "packageformat.h"

// Turns a BMP, a PNG or one image of an icon into 8-bit RGBA, top row first. DecodePicture and
// DecodeIconImage read the header into PictureFacts, hold its size against the limits and only
// then let a decoder allocate pixels, so that order has to stay. BMP files and icon DIBs share
// ReadDibLayout and ConvertDibPixels, with offsets counted from the DIB header; a PNG is first
// measured with zlib and then decoded by libpng. A failure comes back as a result code with a
// sentence in *why, and leaves the picture empty.
enum {
  kBmpFileHeaderSize = 14,
  kCoreHeaderSize = 12, // BITMAPCOREHEADER (OS/2 1.x and Windows 2)
  kInfoHeaderSize = 40, // BITMAPINFOHEADER
  kOs2HeaderSize = 64,  // BITMAPCOREHEADER2, OS/2 2.x: its compressions differ, left out
  kV3HeaderSize = 56,   // the first form with an alpha mask
  kV5HeaderSize = 124,
  kPngSignatureSize = 8,
  kPngHeadSize = 33 // the signature and the IHDR chunk
};

// ReadDibLayout accepts kBiRgb and the two bit field forms; the other four are listed so that
// their refusals can name them.
enum { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5, kBiAlphaBitfields = 6 };

static const uint8_t kPngSignature[kPngSignatureSize] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// PNG stores its numbers high byte first. Each byte is widened to uint32_t before the shift,
// because as an int a byte of 0x80 or more shifted by 24 would reach the sign bit.
static uint32_t ReadBe32(const uint8_t *bytes) {
  return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// Sets the message and passes the code through, so a failed check is a single return statement.
static int Fail(std::string *why, int result, const std::string &text) {
  *why = text;
  return result;
}

// ---------------------------------------------------------------- BMP and DIB

// What a DIB's header says, checked: enough to find and convert every pixel.
struct DibLayout {
  uint32_t headerSize;
  uint32_t width, height; // of the colour image (an icon's DIB stores twice the height)
  // Set from a negative height: row 0 is then stored first. Otherwise the bottom row is.
  bool topDown;
  int bits;
  uint32_t compression;
  uint32_t masks[4]; // red, green, blue, alpha (0: none) for 16 and 32 bits
  // Counted from the start of the DIB header, behind any masks that follow it.
  size_t paletteOffset;
  // Stays 0 above 8 bits a pixel, where pixels hold colours and not indexes.
  uint32_t paletteEntries;
  int paletteEntrySize; // 3 for a core header, 4 otherwise
  size_t pixelsAfterHeaders; // the first byte behind the headers, masks and palette
  // Bytes from one stored row to the next, padding included.
  uint64_t stride;
};

// A mask of one run of set bits, or none.
static bool IsContiguousMask(uint32_t mask) {
  // Also keeps the loop below from running forever, as 0 has no set bit to find.
  if (mask == 0) return true;
  while ((mask & 1) == 0) mask >>= 1;
  // Once shifted down, a single run is one less than a power of two: 0x7C00 becomes 0x1F, and 0x1F
  // & 0x20 is 0. 0x05 fails, as 5 & 6 is 4. A full 32-bit mask wraps to 0 and passes.
  return (mask & (mask + 1)) == 0;
}

// Checks a DIB header and works out where palette and pixels lie, without looking at a pixel. icon
// says that the stored height covers colour image and mask together. Nothing in *layout should be
// used unless the result is kPictureOk, as it is filled in step by step.
static int ReadDibLayout(const uint8_t *dib, size_t size, bool icon, DibLayout *layout, std::string *why) {
  *layout = DibLayout();
  if (size < 4) return Fail(why, kPictureTruncated, "the file ends inside its bitmap header");
  uint32_t headerSize = ReadLe32(dib);
  if (headerSize == kOs2HeaderSize) return Fail(why, kPictureUnsupported, "an OS/2 2.x bitmap; save it as a Windows BMP");
  // The lengths differ in the masks they hold: 52 bytes are the 40 of the info header and three
  // colour masks, 56 add the alpha mask, 108 and 124 have all four and more behind them.
  if (headerSize != kCoreHeaderSize && headerSize != kInfoHeaderSize && headerSize != 52 &&
      headerSize != kV3HeaderSize && headerSize != 108 && headerSize != kV5HeaderSize)
    return Fail(why, kPictureDamaged, "a bitmap header of " + std::to_string(headerSize) + " bytes, which no BMP has");
  // From here the fixed fields can be read without further checks: the core header's end at byte
  // 12, those used of the longer headers at byte 36.
  if (size < headerSize) return Fail(why, kPictureTruncated, "the file ends inside its bitmap header");
  layout->headerSize = headerSize;
  int64_t width, height;
  int planes;
  uint32_t coloursUsed = 0;
  if (headerSize == kCoreHeaderSize) {
    // The core header has 16-bit unsigned sizes, so it cannot describe a top-down image.
    width = ReadLe16(dib + 4);
    height = ReadLe16(dib + 6);
    planes = ReadLe16(dib + 8);
    layout->bits = ReadLe16(dib + 10);
    layout->compression = kBiRgb;
    layout->paletteEntrySize = 3;
  } else {
    width = (int32_t)ReadLe32(dib + 4);
    // The height is signed, and is widened to 64 bits so that turning -2147483648 positive further
    // down does not overflow.
    height = (int32_t)ReadLe32(dib + 8);
    planes = ReadLe16(dib + 12);
    layout->bits = ReadLe16(dib + 14);
    layout->compression = ReadLe32(dib + 16);
    coloursUsed = ReadLe32(dib + 32);
    layout->paletteEntrySize = 4;
  }
  if (planes != 1) return Fail(why, kPictureDamaged, "a bitmap of " + std::to_string(planes) + " planes (1 is the only kind)");
  if (width <= 0 || height == 0) return Fail(why, kPictureDamaged, "a bitmap without pixels (its width or height is 0 or less)");
  // Must come before the sign is dropped below.
  layout->topDown = height < 0;
  if (layout->topDown && icon) return Fail(why, kPictureDamaged, "an icon image stored top-down");
  if (height < 0) height = -height;
  // An icon of 32 rows stores 64. A stored height of 1 becomes 0, which the next check refuses.
  if (icon) height /= 2;
  if (height == 0) return Fail(why, kPictureDamaged, "an icon image without pixels");
  // A stored height of -2147483648 is 2147483648 by now, one more than this allows.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return Fail(why, kPictureDamaged, "a bitmap of impossible dimensions");
  layout->width = (uint32_t)width;
  layout->height = (uint32_t)height;

  switch (layout->compression) {
  case kBiRgb:
  case kBiBitfields:
  case kBiAlphaBitfields:
    break;
  case kBiRle8:
  case kBiRle4:
    return Fail(why, kPictureUnsupported, "an RLE-compressed bitmap; save it uncompressed");
  case kBiJpeg:
  case kBiPng:
    return Fail(why, kPictureUnsupported, "a bitmap that holds a JPEG or PNG image; give the PNG file itself");
  default:
    return Fail(why, kPictureUnsupported, "a bitmap of compression " + std::to_string(layout->compression));
  }
  int bits = layout->bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail(why, kPictureUnsupported, "a bitmap of " + std::to_string(bits) + " bits a pixel");
  // The switch has let through plain RGB and the two bit field forms, so whatever is not plain has
  // masks.
  bool fields = layout->compression != kBiRgb;
  if (fields && bits != 16 && bits != 32)
    return Fail(why, kPictureDamaged, "bit fields in a bitmap of " + std::to_string(bits) + " bits a pixel");

  // Moves forward past masks and palette in turn, and stays at or below size, so the subtractions
  // from size below cannot wrap.
  size_t after = headerSize;
  if (bits == 16 && !fields) {
    // Plain 16-bit pixels are 5-5-5: five bits each, with the top bit unused and no alpha.
    layout->masks[0] = 0x7C00, layout->masks[1] = 0x03E0, layout->masks[2] = 0x001F;
  } else if (bits == 32 && !fields) {
    // The top byte is taken as alpha for now. Whether it really is one shows when the pixels are
    // converted, through anyAlpha.
    layout->masks[0] = 0xFF0000, layout->masks[1] = 0xFF00, layout->masks[2] = 0xFF, layout->masks[3] = 0xFF000000;
  } else if (fields) {
    // A plain BITMAPINFOHEADER is followed by the masks; the later headers hold them.
    const uint8_t *at = dib + kInfoHeaderSize;
    size_t count = layout->compression == kBiAlphaBitfields ? 4 : 3;
    if (headerSize == kInfoHeaderSize) {
      // Here the masks are extra bytes behind the header, so they are checked against size and
      // move the palette and pixels back by 12 or 16 bytes.
      if (size - headerSize < 4 * count) return Fail(why, kPictureTruncated, "the file ends inside its bit fields");
      after += 4 * count;
    } else {
      if (headerSize < kInfoHeaderSize) return Fail(why, kPictureDamaged, "bit fields in a core header");
      // The masks are inside the header, so after does not move. The header's length decides here
      // whether an alpha mask exists, not the compression.
      count = headerSize >= kV3HeaderSize ? 4 : 3;
    }
    for (size_t i = 0; i < count; ++i) layout->masks[i] = ReadLe32(at + 4 * i);
    uint32_t seen = 0;
    for (int i = 0; i < 4; ++i) {
      uint32_t mask = layout->masks[i];
      // In a 16-bit pixel a mask bit above bit 15 can match nothing; cutting it off makes the
      // comparison below refuse such a mask.
      if (bits == 16) mask &= 0xFFFF;
      // seen gathers the masks so far, so overlapping ones are refused: 0xFF00 and 0x0FF0 share
      // 0x0F00. An absent alpha mask of 0 passes all three tests.
      if (mask != layout->masks[i] || !IsContiguousMask(mask) || (seen & mask) != 0)
        return Fail(why, kPictureUnsupported, "bit fields that are not separate runs of bits");
      seen |= mask;
    }
    // FieldSample looks for a mask's lowest set bit and divides by its largest value, so a colour
    // mask of 0 must not get there. Alpha may be 0, as its caller tests for that.
    if (layout->masks[0] == 0 || layout->masks[1] == 0 || layout->masks[2] == 0)
      return Fail(why, kPictureUnsupported, "bit fields without a red, green or blue part");
  }
  layout->paletteOffset = after;
  if (bits <= 8) {
    uint32_t most = 1u << bits;
    // A 4-bit index reaches 16 colours at most. A count of 0 means the full number, and a smaller
    // count is kept so that each pixel's index can be checked against it.
    if (coloursUsed > most)
      return Fail(why, kPictureDamaged, "a palette of " + std::to_string(coloursUsed) + " colours in a " +
                                            std::to_string(bits) + "-bit bitmap");
    layout->paletteEntries = coloursUsed != 0 ? coloursUsed : most;
    uint64_t paletteBytes = (uint64_t)layout->paletteEntries * (uint64_t)layout->paletteEntrySize;
    // The full palette must be present, since ConvertDibPixels reads entries with no check but the
    // index.
    if (size - after < paletteBytes) return Fail(why, kPictureTruncated, "the file ends inside its palette");
    after += (size_t)paletteBytes;
  }
  layout->pixelsAfterHeaders = after;
  // Rows are padded to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 is 8
  // units, so 32 bytes for 30 bytes of samples.
  layout->stride = ((uint64_t)layout->width * (uint64_t)bits + 31) / 32 * 4;
  return kPictureOk;
}

// Gives descriptions such as "8-bit palette" or "32-bit bit fields top-down" for PictureFacts.
static std::string DibForm(const DibLayout &layout) {
  std::string form = std::to_string(layout.bits) + "-bit";
  if (layout.bits <= 8) form += " palette";
  if (layout.compression != kBiRgb) form += " bit fields";
  if (layout.topDown) form += " top-down";
  return form;
}

// A sample of the bit field mask in value, scaled to 8 bits.
static uint8_t FieldSample(uint32_t value, uint32_t mask) {
  // The mask must not be 0, or this search finds no end; ReadDibLayout and the caller's test of
  // the alpha mask see to that.
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  // 64 bits wide, because a long field times 255 does not fit in 32.
  uint64_t most = (uint64_t)(mask >> shift);
  uint64_t sample = (value & mask) >> shift;
  // Adding half of most rounds to the nearest value. With mask 0x7C00 most is 31: a sample of 31
  // gives (7905 + 15) / 31 = 255, and 16 gives (4080 + 15) / 31 = 132.
  return (uint8_t)((sample * 255 + most / 2) / most);
}

// Converts the colour image of a DIB whose pixels start at pixelOffset (into dib) to
// *picture. *anyAlpha tells whether a 32-bit image has a non-zero alpha anywhere.
static int ConvertDibPixels(const uint8_t *dib, size_t size, const DibLayout &layout, size_t pixelOffset,
                            Picture *picture, bool *anyAlpha, std::string *why) {
  uint64_t pixelBytes = layout.stride * layout.height;
  // The offset is compared first so that the subtraction cannot wrap. After this check each row
  // lies inside the data.
  if (pixelOffset > size || size - pixelOffset < pixelBytes)
    return Fail(why, kPictureTruncated, "the file ends before its last row of pixels");
  picture->width = layout.width;
  picture->height = layout.height;
  picture->rgba.assign((size_t)layout.width * layout.height * 4, 0);
  const uint8_t *palette = dib + layout.paletteOffset;
  bool alpha = false;
  for (uint32_t y = 0; y < layout.height; ++y) {
    // The output runs from the top. With 3 rows stored bottom-up, output row 0 comes from stored
    // row 2.
    uint32_t stored = layout.topDown ? y : layout.height - 1 - y;
    const uint8_t *row = dib + pixelOffset + (size_t)(stored * layout.stride);
    uint8_t *out = &picture->rgba[(size_t)y * layout.width * 4];
    for (uint32_t x = 0; x < layout.width; ++x, out += 4) {
      if (layout.bits <= 8) {
        uint32_t bitAt = x * (uint32_t)layout.bits;
        // The leftmost pixel is in the highest bits of a byte. At 4 bits, pixel 3 starts at bit
        // 12: byte 1, shifted by 8 - 4 - 4 = 0, so the low half.
        uint32_t index = (row[bitAt / 8] >> (8 - layout.bits - bitAt % 8)) & ((1u << layout.bits) - 1);
        // A palette may be shorter than the index can reach, and an entry behind it would be read
        // from pixel data or past the end.
        if (index >= layout.paletteEntries)
          return Fail(why, kPictureDamaged, "a pixel names colour " + std::to_string(index) + " of a palette of " +
                                                std::to_string(layout.paletteEntries));
        const uint8_t *entry = palette + index * (uint32_t)layout.paletteEntrySize;
        // Palette entries and 24-bit pixels are stored blue, green, red, so the order is turned
        // round. A fourth palette byte is ignored.
        out[0] = entry[2], out[1] = entry[1], out[2] = entry[0], out[3] = 255;
      } else if (layout.bits == 24) {
        const uint8_t *p = row + 3 * (size_t)x;
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
      } else {
        uint32_t value = layout.bits == 16 ? ReadLe16(row + 2 * (size_t)x) : ReadLe32(row + 4 * (size_t)x);
        for (int c = 0; c < 3; ++c) out[c] = FieldSample(value, layout.masks[c]);
        // Without an alpha mask the pixel is opaque, but alpha stays false, so an icon still gets
        // its transparency from the AND mask.
        out[3] = layout.masks[3] != 0 ? FieldSample(value, layout.masks[3]) : 255;
        if (layout.masks[3] != 0 && out[3] != 0) alpha = true;
      }
    }
  }
  *anyAlpha = alpha;
  return kPictureOk;
}

// An alpha field that is 0 throughout is no alpha: the plain 32-bit form reserves that
// byte, and writers that do not know better leave it 0.
static void MakeOpaque(Picture *picture) {
  // Steps through every fourth byte from the first alpha on and leaves the colours as they are.
  for (size_t i = 3; i < picture->rgba.size(); i += 4) picture->rgba[i] = 255;
}

// Reads the 14-byte file header and the DIB behind it. *pixelOffset is counted from the DIB, as
// ConvertDibPixels expects: a file offset of 54 becomes 40.
static int ReadBmpLayout(const uint8_t *bytes, size_t size, DibLayout *layout, size_t *pixelOffset, std::string *why) {
  if (size < kBmpFileHeaderSize) return Fail(why, kPictureTruncated, "the file ends inside its file header");
  int result = ReadDibLayout(bytes + kBmpFileHeaderSize, size - kBmpFileHeaderSize, false, layout, why);
  if (result != kPictureOk) return result;
  uint32_t offset = ReadLe32(bytes + 10);
  // Also keeps the subtraction below from wrapping. A gap between headers and pixels is allowed,
  // and whether the pixels fit the file is checked by ConvertDibPixels.
  if (offset < kBmpFileHeaderSize + layout->pixelsAfterHeaders)
    return Fail(why, kPictureDamaged, "its pixels would start inside its headers or palette");
  *pixelOffset = offset - kBmpFileHeaderSize;
  return kPictureOk;
}

static int DecodeBmp(const uint8_t *bytes, size_t size, Picture *picture, std::string *why) {
  DibLayout layout;
  size_t pixelOffset = 0;
  int result = ReadBmpLayout(bytes, size, &layout, &pixelOffset, why);
  bool anyAlpha = false;
  if (result == kPictureOk)
    result = ConvertDibPixels(bytes + kBmpFileHeaderSize, size - kBmpFileHeaderSize, layout, pixelOffset, picture,
                              &anyAlpha, why);
  // A bad palette index can stop the conversion halfway, so rows already written are thrown away.
  if (result != kPictureOk) {
    *picture = Picture();
    return result;
  }
  // Matters for forms with an alpha mask whose alpha is 0 everywhere; the others have 255 in each
  // pixel already and do not change.
  if (!anyAlpha) MakeOpaque(picture);
  return kPictureOk;
}

// ---------------------------------------------------------------- PNG

static const char *PngColourName(int colourType) {
  switch (colourType) {
  case 0: return "grey";
  case 2: return "RGB";
  case 3: return "palette";
  case 4: return "grey+alpha";
  case 6: return "RGBA";
  default: return "?";
  }
}

// The IHDR chunk, checked as the PNG format defines it.
static int ReadPngFacts(const uint8_t *bytes, size_t size, PictureFacts *facts, std::string *why) {
  if (size < kPngHeadSize) return Fail(why, kPictureTruncated, "the file ends inside its PNG header");
  // IHDR must be the first chunk, with 13 bytes of data. Its checksum is not looked at here;
  // libpng checks it when the picture is decoded.
  if (ReadBe32(bytes + 8) != 13 || memcmp(bytes + 12, "IHDR", 4) != 0)
    return Fail(why, kPictureDamaged, "a PNG that does not start with its IHDR chunk");
  uint32_t width = ReadBe32(bytes + 16), height = ReadBe32(bytes + 20);
  int depth = bytes[24], colourType = bytes[25], interlace = bytes[28];
  // PNG limits both sides to 31 bits, and a side of 0 is invalid.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return Fail(why, kPictureDamaged, "a PNG of impossible dimensions");
  int samples;
  bool depthOk;
  switch (colourType) {
  case 0: samples = 1, depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
  case 2: samples = 3, depthOk = depth == 8 || depth == 16; break;
  // A palette pixel is one index, so an 8-bit palette PNG counts as 8 bits a pixel here although
  // its colours have 24.
  case 3: samples = 1, depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
  case 4: samples = 2, depthOk = depth == 8 || depth == 16; break;
  case 6: samples = 4, depthOk = depth == 8 || depth == 16; break;
  default: return Fail(why, kPictureDamaged, "a PNG of colour type " + std::to_string(colourType));
  }
  if (!depthOk)
    return Fail(why, kPictureDamaged, std::string("a ") + PngColourName(colourType) + " PNG of " +
                                          std::to_string(depth) + " bits a sample");
  // The format defines one compression and one filter method, both 0, and interlace 0 or 1
  // (Adam7).
  if (bytes[26] != 0 || bytes[27] != 0 || interlace > 1)
    return Fail(why, kPictureDamaged, "a PNG of an unknown compression, filter or interlace method");
  facts->format = kFormatPng;
  facts->width = width;
  facts->height = height;
  facts->bitsPerPixel = depth * samples;
  // CheckPngDataSize looks for the word "interlaced" in this text to choose its row count, so a
  // change of wording has to be made there too.
  facts->form = std::string(PngColourName(colourType)) + " " + std::to_string(depth) + "-bit" +
                (interlace ? " interlaced" : "");
  return kPictureOk;
}

// The bytes the filtered rows of a width x height PNG take once inflated: a filter byte
// and the packed samples a row, for the whole image or for each of Adam7's seven passes.
static uint64_t PngDataBytes(uint32_t width, uint32_t height, uint32_t bitsPerPixel, bool interlaced) {
  auto rows = [&](uint64_t columns, uint64_t lines) {
    // A row of 10 pixels at 1 bit is (10 + 7) / 8 = 2 bytes and its filter byte, so 3. A pass
    // without pixels has no rows and no filter bytes either.
    return columns == 0 || lines == 0 ? 0 : lines * (1 + (columns * bitsPerPixel + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  // For each pass, the first column and line it holds, and below the distance to the next.
  static const uint8_t kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}}; // x, y
  static const uint8_t kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    // Rounds up, and the test keeps the unsigned subtraction from wrapping. For a width of 5, pass
    // 0 has (5 - 0 + 7) / 8 = 1 column and pass 1 has (5 - 4 + 7) / 8 = 1; for a width of 4, pass
    // 1 has none.
    uint64_t columns = width > kStart[pass][0] ? (width - kStart[pass][0] + kStep[pass][0] - 1) / kStep[pass][0] : 0;
    uint64_t lines = height > kStart[pass][1] ? (height - kStart[pass][1] + kStep[pass][1] - 1) / kStep[pass][1] : 0;
    total += rows(columns, lines);
  }
  return total;
}

// Inflates the IDAT chunks into a scratch buffer, counting, and refuses image data that
// inflate to more than the rows need: libpng would inflate all of it to the stream's end,
// and 4 MB of data can inflate to 4 GiB. Damage of any other kind is libpng's to report.
static int CheckPngDataSize(const uint8_t *bytes, size_t size, const PictureFacts &facts, std::string *why) {
  uint64_t needed = PngDataBytes(facts.width, facts.height, facts.bitsPerPixel, facts.form.find("interlaced") !=
                                                                                  std::string::npos);
  z_stream stream = z_stream();
  if (inflateInit(&stream) != Z_OK) return kPictureOk;
  uint8_t scratch[64 * 1024];
  uint64_t inflated = 0;
  int status = Z_OK;
  // Starts behind the signature. A chunk takes 12 bytes besides its data: length, type and
  // checksum. The loop also ends once the count passes what is needed, so at most one scratch
  // buffer too much is inflated.
  for (size_t at = 8; at + 12 <= size && status == Z_OK && inflated <= needed;) {
    uint32_t length = ReadBe32(bytes + at);
    // The loop condition keeps size - at - 12 from wrapping. A chunk that runs past the end is
    // left for libpng to report.
    if (length > size - at - 12) break;
    if (memcmp(bytes + at + 4, "IDAT", 4) == 0) {
      // All IDAT chunks form a single zlib stream, so the stream state is kept from one to the
      // next and only its input changes.
      stream.next_in = (Bytef *)(bytes + at + 8);
      stream.avail_in = length;
      while (stream.avail_in > 0 && status == Z_OK && inflated <= needed) {
        stream.next_out = scratch;
        stream.avail_out = sizeof scratch;
        status = inflate(&stream, Z_NO_FLUSH);
        // The output is overwritten each round; only its length is of use.
        inflated += sizeof scratch - stream.avail_out;
        if (status == Z_BUF_ERROR) status = Z_OK; // the output was full: go on
      }
    } else if (memcmp(bytes + at + 4, "IEND", 4) == 0) {
      break;
    }
    at += 12 + (size_t)length;
  }
  inflateEnd(&stream);
  // Too little data passes as well, since libpng finds that out itself.
  if (inflated <= needed) return kPictureOk;
  return Fail(why, kPictureDamaged, "its image data inflate to more than the " + std::to_string(needed) +
                                        " bytes its " + std::to_string(facts.width) + " x " +
                                        std::to_string(facts.height) + " pixels need");
}

// What libpng reads from and where its callbacks leave a fault before they jump back.
struct PngReading {
  const uint8_t *bytes;
  size_t size;
  // How far libpng has read; at most size, which ReadPngBytes relies on when it subtracts.
  size_t at;
  // kPictureOk until something fails. Whoever finds a more exact cause sets it before calling
  // png_error.
  int result;
  char message[200];
};

// libpng wants exactly length bytes or an error. png_error does not return, so the copy is reached
// only when enough bytes are left.
static void ReadPngBytes(png_structp png, png_bytep out, size_t length) {
  PngReading *reading = (PngReading *)png_get_io_ptr(png);
  if (reading->size - reading->at < length) {
    reading->result = kPictureTruncated;
    png_error(png, "the file ends before its image data does");
  }
  memcpy(out, reading->bytes + reading->at, length);
  reading->at += length;
}

static void OnPngError(png_structp png, png_const_charp text) {
  PngReading *reading = (PngReading *)png_get_error_ptr(png);
  // Keeps a code set just before the error, such as kPictureTruncated; a fault found by libpng
  // itself counts as damage.
  if (reading->result == kPictureOk) reading->result = kPictureDamaged;
  snprintf(reading->message, sizeof reading->message, "%s", text);
  // libpng does not allow an error handler to return; this lands at the setjmp in ReadPngPixels.
  png_longjmp(png, 1);
}

static void OnPngWarning(png_structp, png_const_charp) {} // a damaged ancillary chunk is dropped

// libpng reports errors by longjmp, so this frame holds nothing with a destructor: the
// caller owns the pixels and the row pointers, sized from the IHDR it checked.
static int ReadPngPixels(PngReading *reading, uint32_t width, uint32_t height, png_bytep *rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reading, OnPngError, OnPngWarning);
  if (png == nullptr) return kPictureNoMemory;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return kPictureNoMemory;
  }
  // Gives 0 at first and 1 after an error. png and info are not assigned between the two, so their
  // values still hold after the jump and can be freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return reading->result;
  }
  png_set_read_fn(png, reading, ReadPngBytes);
  // The buffers were made for exactly this size, so libpng is told to refuse anything larger.
  png_set_user_limits(png, width, height);
  // Ancillary chunks (text, profiles) are never used: none may make libpng hold more
  // than a little.
  png_set_chunk_malloc_max(png, 1 << 20);
  png_set_chunk_cache_max(png, 128);
  png_read_info(png, info);
  int colourType = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height) {
    reading->result = kPictureDamaged;
    png_error(png, "its size changed between two reads");
  }
  // Every form to 8-bit RGBA: palettes and small greys expanded, tRNS made alpha, 16-bit
  // samples rounded (not cut) to 8 bits, grey to RGB, opaque forms given alpha 255.
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // Asked once and kept, as the answer also decides whether an alpha channel has to be added
  // below.
  bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Only for images that have no alpha from their colour type or from tRNS.
  if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Has to be asked for before the update below; png_read_image then runs all seven passes of an
  // interlaced file over the same rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Asked after the update, so it describes the converted rows. Each row buffer is width * 4
  // bytes, and a wider row would be written past its end.
  if (png_get_rowbytes(png, info) != (size_t)width * 4 || png_get_channels(png, info) != 4) {
    reading->result = kPictureUnsupported;
    png_error(png, "a form that does not convert to 8-bit RGBA");
  }
  png_read_image(png, rows);
  png_read_end(png, nullptr); // to IEND: a file cut behind its last pixel is cut all the same
  png_destroy_read_struct(&png, &info, nullptr);
  return kPictureOk;
}

// The facts must have passed CheckLimits, because the pixel buffer is sized from them before any
// image data is read.
static int DecodePng(const uint8_t *bytes, size_t size, const PictureFacts &facts, Picture *picture,
                     std::string *why) {
  picture->width = facts.width;
  picture->height = facts.height;
  picture->rgba.assign((size_t)facts.width * facts.height * 4, 0);
  std::vector<png_bytep> rows(facts.height);
  // The pointers lead into picture->rgba, so it must not be resized until libpng is done.
  for (uint32_t y = 0; y < facts.height; ++y) rows[y] = &picture->rgba[(size_t)y * facts.width * 4];
  PngReading reading = {bytes, size, 0, kPictureOk, ""};
  // Runs before libpng so that oversized image data is refused before libpng inflates it.
  int result = CheckPngDataSize(bytes, size, facts, why);
  if (result != kPictureOk) {
    *picture = Picture();
    return result;
  }
  result = ReadPngPixels(&reading, facts.width, facts.height, rows.data());
  if (result != kPictureOk) {
    *picture = Picture();
    *why = result == kPictureTruncated ? "the file ends before its image data does"
                                       : std::string("a damaged PNG: ") + reading.message;
  }
  return result;
}

// ---------------------------------------------------------------- the callers' entries

// Names a few kinds of file that are no BMP or PNG, for the message.
static std::string OtherKind(const uint8_t *bytes, size_t size) {
  if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "a JPEG file";
  if (size >= 4 && memcmp(bytes, "GIF8", 4) == 0) return "a GIF file";
  if (size >= 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WEBP", 4) == 0) return "a WebP file";
  if (size >= 4 && (memcmp(bytes, "II*\0", 4) == 0 || memcmp(bytes, "MM\0*", 4) == 0)) return "a TIFF file";
  // An icon file begins with a reserved 0 and the type 1, both 16-bit and low byte first.
  if (size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0) return "an icon file";
  if (size == 0) return "an empty file";
  return "not a BMP or PNG file";
}

// Reads headers only and decodes no pixels, so kPictureOk does not mean that the image data is
// complete.
int ReadPictureFacts(const uint8_t *bytes, size_t size, PictureFacts *facts, std::string *why) {
  *facts = PictureFacts();
  if (size >= kPngSignatureSize && memcmp(bytes, kPngSignature, kPngSignatureSize) == 0)
    return ReadPngFacts(bytes, size, facts, why);
  if (size < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
    std::string kind = OtherKind(bytes, size);
    return Fail(why, kPictureNotAnImage, kind == "not a BMP or PNG file" ? kind : kind + ", not a BMP or PNG file");
  }
  DibLayout layout;
  size_t pixelOffset = 0;
  int result = ReadBmpLayout(bytes, size, &layout, &pixelOffset, why);
  if (result != kPictureOk) return result;
  facts->format = kFormatBmp;
  facts->width = layout.width;
  facts->height = layout.height;
  facts->bitsPerPixel = layout.bits;
  facts->form = DibForm(layout);
  return kPictureOk;
}

static int CheckLimits(const PictureFacts &facts, uint32_t maxWidth, uint32_t maxHeight, std::string *why) {
  // A caller can set a lower limit than kMaxPictureSide but not a higher one. A side equal to the
  // limit passes.
  if (maxWidth > kMaxPictureSide) maxWidth = kMaxPictureSide;
  if (maxHeight > kMaxPictureSide) maxHeight = kMaxPictureSide;
  if (facts.width <= maxWidth && facts.height <= maxHeight) return kPictureOk;
  return Fail(why, kPictureTooLarge, std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                                         " pixels, larger than the " + std::to_string(maxWidth) + " x " +
                                         std::to_string(maxHeight) + " it may have");
}

int DecodePicture(const uint8_t *bytes, size_t size, uint32_t maxWidth, uint32_t maxHeight, Picture *picture,
                  std::string *why) {
  *picture = Picture();
  PictureFacts facts;
  int result = ReadPictureFacts(bytes, size, &facts, why);
  if (result == kPictureOk) result = CheckLimits(facts, maxWidth, maxHeight, why);
  if (result != kPictureOk) return result;
  // DecodeBmp reads the layout again from the same bytes, as the facts hold no offsets or masks.
  return facts.format == kFormatPng ? DecodePng(bytes, size, facts, picture, why) : DecodeBmp(bytes, size, picture, why);
}

// An icon holds either a whole PNG or a DIB without the 14-byte file header. A DIB has no
// signature, so whatever is not a PNG is read as one and judged by its header length.
int ReadIconImageFacts(const uint8_t *bytes, size_t size, PictureFacts *facts, std::string *why) {
  *facts = PictureFacts();
  if (size >= kPngSignatureSize && memcmp(bytes, kPngSignature, kPngSignatureSize) == 0)
    return ReadPngFacts(bytes, size, facts, why);
  DibLayout layout;
  int result = ReadDibLayout(bytes, size, true, &layout, why);
  if (result != kPictureOk) return result;
  facts->format = kFormatDib;
  facts->width = layout.width;
  facts->height = layout.height;
  facts->bitsPerPixel = layout.bits;
  facts->form = DibForm(layout);
  return kPictureOk;
}

int DecodeIconImage(const uint8_t *bytes, size_t size, uint32_t maxSide, Picture *picture, std::string *why) {
  *picture = Picture();
  PictureFacts facts;
  int result = ReadIconImageFacts(bytes, size, &facts, why);
  if (result == kPictureOk) result = CheckLimits(facts, maxSide, maxSide, why);
  if (result != kPictureOk) return result;
  if (facts.format == kFormatPng) return DecodePng(bytes, size, facts, picture, why);

  DibLayout layout;
  // The result needs no check: the same call on the same bytes has just succeeded in
  // ReadIconImageFacts.
  ReadDibLayout(bytes, size, true, &layout, why);
  bool anyAlpha = false;
  // No file header means no stored pixel offset; the pixels follow the headers and palette
  // directly.
  result = ConvertDibPixels(bytes, size, layout, layout.pixelsAfterHeaders, picture, &anyAlpha, why);
  if (result != kPictureOk) {
    *picture = Picture();
    return result;
  }
  if (anyAlpha) return kPictureOk; // the mask is only for systems that cannot blend
  // The AND mask follows the colour image: 1 bit a pixel, rows of whole 32-bit units.
  uint64_t maskStride = ((uint64_t)layout.width + 31) / 32 * 4;
  // ConvertDibPixels has shown that the colour image fits, so this is at most size and the
  // subtraction below cannot wrap.
  size_t maskOffset = layout.pixelsAfterHeaders + (size_t)(layout.stride * layout.height);
  if (size - maskOffset < maskStride * layout.height) {
    *picture = Picture();
    return Fail(why, kPictureTruncated, "the icon image ends before its mask");
  }
  for (uint32_t y = 0; y < layout.height; ++y) {
    // Mask rows run bottom-up like the colour rows, as ReadDibLayout refuses a top-down icon.
    const uint8_t *row = bytes + maskOffset + (size_t)((layout.height - 1 - y) * maskStride);
    uint8_t *out = &picture->rgba[(size_t)y * layout.width * 4];
    // A set bit means transparent, and the leftmost pixel is the highest bit: pixel 10 is byte 1
    // shifted by 5. This replaces the alpha that the conversion wrote and leaves the colours.
    for (uint32_t x = 0; x < layout.width; ++x) out[4 * x + 3] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
  return kPictureOk;
}

// Gives a short phrase for the code alone; the details of a failure are in the *why of the call
// that returned it.
const char *PictureResultText(int result) {
  switch (result) {
  case kPictureOk: return "readable";
  case kPictureNotAnImage: return "not a BMP or PNG file";
  case kPictureTruncated: return "cut short";
  case kPictureUnsupported: return "a form qvpack does not read";
  case kPictureDamaged: return "damaged";
  case kPictureTooLarge: return "too large";
  case kPictureNoMemory: return "out of memory";
  default: return "?";
  }
}

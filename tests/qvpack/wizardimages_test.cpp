// wizardimages_test.cpp: the picture readers (BMP, PNG, icon images) against pixels known
// in advance, the size rules of the wizard's image boxes, the bitmaps written for the
// runtime library, the icon drawn into the header, and qvpack build with the options.
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "sevenzip/archives.h"
#include "host/bytebuffer.h"
#include "pe/iconfile.h"
#include "packageformat.h"
#include "verify/packagereader.h"
#include "images/picturedecode.h"
#include "testsupport.h"
#include "images/wizardimages.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// ---------------------------------------------------------------- fixtures

void Put16(Bytes *b, uint16_t v) {
  b->push_back((uint8_t)v);
  b->push_back((uint8_t)(v >> 8));
}
void Put32(Bytes *b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back((uint8_t)(v >> (8 * i)));
}
void PutBe32(Bytes *b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b->push_back((uint8_t)(v >> (8 * i)));
}

void Chunk(Bytes *png, const char *kind, const Bytes &data) {
  PutBe32(png, (uint32_t)data.size());
  size_t start = png->size();
  png->insert(png->end(), kind, kind + 4);
  png->insert(png->end(), data.begin(), data.end());
  PutBe32(png, (uint32_t)crc32(0, png->data() + start, (uInt)(png->size() - start)));
}

// A PNG of width x height whose samples (channels per pixel, rows from the top) are
// packed at depth bits, optionally interlaced (Adam7), with extra chunks before IDAT.
Bytes Png(uint32_t width, uint32_t height, int depth, int colourType, const std::vector<uint16_t> &samples,
          bool interlaced = false, const std::vector<std::pair<const char *, Bytes>> &extra = {}) {
  int channels = colourType == 0 || colourType == 3 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
  // Adam7: where each pass starts and how far it steps; one pass of everything otherwise.
  const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const int plain[1][4] = {{0, 0, 1, 1}};
  Bytes raw;
  for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
    const int *pass = interlaced ? passes[p] : plain[0];
    for (uint32_t y = pass[1]; y < height; y += pass[3]) {
      if ((uint32_t)pass[0] >= width) break;
      raw.push_back(0); // filter: none
      uint32_t bits = 0, used = 0;
      for (uint32_t x = pass[0]; x < width; x += pass[2])
        for (int c = 0; c < channels; ++c) {
          uint16_t v = samples[((size_t)y * width + x) * channels + c];
          if (depth == 16) {
            raw.push_back((uint8_t)(v >> 8));
            raw.push_back((uint8_t)v);
            continue;
          }
          bits = bits << depth | v;
          used += depth;
          if (used == 8) raw.push_back((uint8_t)bits), bits = 0, used = 0;
        }
      if (used) raw.push_back((uint8_t)(bits << (8 - used)));
    }
  }
  Bytes packed(compressBound(raw.size()));
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, raw.data(), raw.size(), 9);
  packed.resize(packedSize);
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  PutBe32(&header, width);
  PutBe32(&header, height);
  header.insert(header.end(), {(uint8_t)depth, (uint8_t)colourType, 0, 0, (uint8_t)(interlaced ? 1 : 0)});
  Chunk(&png, "IHDR", header);
  for (const auto &chunk : extra) Chunk(&png, chunk.first, chunk.second);
  Chunk(&png, "IDAT", packed);
  Chunk(&png, "IEND", {});
  return png;
}

// A BMP file: headerSize 12 (core), 40 or 124 (V5); height negative for top-down; rows
// (from the top) of bytes as stored, padded here; masks after a 40-byte header or in V5.
struct BmpLayout {
  uint32_t headerSize;
  int32_t width, height;
  int bits;
  uint32_t compression;
  Bytes palette; // entries as stored (3 or 4 bytes each)
  uint32_t coloursUsed;
  std::vector<uint32_t> masks;
  std::vector<Bytes> rows;
};

Bytes Bmp(const BmpLayout &layout) {
  Bytes info;
  Put32(&info, layout.headerSize);
  if (layout.headerSize == 12) {
    Put16(&info, (uint16_t)layout.width);
    Put16(&info, (uint16_t)layout.height);
    Put16(&info, 1);
    Put16(&info, (uint16_t)layout.bits);
  } else {
    Put32(&info, (uint32_t)layout.width);
    Put32(&info, (uint32_t)layout.height);
    Put16(&info, 1);
    Put16(&info, (uint16_t)layout.bits);
    Put32(&info, layout.compression);
    Put32(&info, 0);
    Put32(&info, 2835);
    Put32(&info, 2835);
    Put32(&info, layout.coloursUsed);
    Put32(&info, 0);
    if (layout.headerSize > 40) {
      for (size_t i = 0; i < 4; ++i) Put32(&info, i < layout.masks.size() ? layout.masks[i] : 0);
      info.resize(layout.headerSize, 0);
    } else {
      for (uint32_t mask : layout.masks) Put32(&info, mask);
    }
  }
  info.insert(info.end(), layout.palette.begin(), layout.palette.end());
  Bytes pixels;
  size_t stride = ((size_t)layout.width * layout.bits + 31) / 32 * 4;
  for (size_t i = 0; i < layout.rows.size(); ++i) {
    // Rows are given from the top: a bottom-up file stores the last one first.
    const Bytes &row = layout.height < 0 ? layout.rows[i] : layout.rows[layout.rows.size() - 1 - i];
    pixels.insert(pixels.end(), row.begin(), row.end());
    pixels.resize(pixels.size() + stride - row.size(), 0);
  }
  Bytes file = {'B', 'M'};
  Put32(&file, (uint32_t)(14 + info.size() + pixels.size()));
  Put32(&file, 0);
  Put32(&file, (uint32_t)(14 + info.size()));
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// The six pixels most cases show, 3 x 2, RGBA from the top left.
const Bytes kSix = {255, 0, 0, 255,     0, 255, 0, 255,   0, 0, 255, 255,
                    255, 255, 255, 255, 0, 0, 0, 255,     128, 64, 32, 255};

std::vector<uint16_t> Samples(const Bytes &rgba, int channels) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < rgba.size(); i += 4)
    for (int c = 0; c < channels; ++c) out.push_back(rgba[i + c]);
  return out;
}

Bytes Grey(std::initializer_list<uint8_t> levels, std::initializer_list<uint8_t> alphas = {}) {
  Bytes out;
  auto alpha = alphas.begin();
  for (uint8_t level : levels) out.insert(out.end(), {level, level, level, alpha != alphas.end() ? *alpha++ : (uint8_t)255});
  return out;
}

// ---------------------------------------------------------------- the readers

struct DecodeCase {
  const char *name;
  Bytes file;
  int result;
  uint32_t width, height;
  Bytes rgba; // expected pixels when result is kPictureOk
  const char *why = ""; // a part of the reason, when it fails
};

std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> cases;
  // PNG: every colour type, the small depths, 16 bits, tRNS, interlacing.
  cases.push_back({"PngGrey1", Png(3, 2, 1, 0, {1, 0, 1, 0, 1, 1}), kPictureOk, 3, 2,
                   Grey({255, 0, 255, 0, 255, 255})});
  cases.push_back({"PngGrey2", Png(3, 2, 2, 0, {0, 1, 2, 3, 2, 1}), kPictureOk, 3, 2, Grey({0, 85, 170, 255, 170, 85})});
  cases.push_back({"PngGrey4Transparent", Png(3, 2, 4, 0, {0, 5, 15, 5, 1, 2}, false, {{"tRNS", {0, 5}}}), kPictureOk,
                   3, 2, Grey({0, 85, 255, 85, 17, 34}, {255, 0, 255, 0, 255, 255})});
  cases.push_back({"PngGrey8", Png(3, 2, 8, 0, {0, 9, 99, 200, 254, 255}), kPictureOk, 3, 2,
                   Grey({0, 9, 99, 200, 254, 255})});
  // 16-bit samples round to the nearest 8-bit one (257 k + 200 is k + 1, though its high
  // byte is k), they are not cut.
  cases.push_back({"PngGrey16", Png(3, 2, 16, 0, {100, 257 * 9 + 200, 257 * 99 + 60, 65535, 257 * 128, 0}), kPictureOk,
                   3, 2, Grey({0, 10, 99, 255, 128, 0})});
  cases.push_back({"PngRgb8", Png(3, 2, 8, 2, Samples(kSix, 3)), kPictureOk, 3, 2, kSix});
  {
    std::vector<uint16_t> wide;
    for (uint16_t v : Samples(kSix, 3)) wide.push_back((uint16_t)(v * 257));
    cases.push_back({"PngRgb16", Png(3, 2, 16, 2, wide), kPictureOk, 3, 2, kSix});
  }
  {
    Bytes keyed = kSix;
    keyed[4 * 1 + 3] = 0; // the green pixel is the colour key
    cases.push_back({"PngRgbColourKey", Png(3, 2, 8, 2, Samples(kSix, 3), false, {{"tRNS", {0, 0, 0, 255, 0, 0}}}),
                     kPictureOk, 3, 2, keyed});
  }
  // A 2-bit palette with partial alpha on its second entry.
  Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  cases.push_back({"PngPalette2Transparency",
                   Png(3, 2, 2, 3, {0, 1, 2, 3, 1, 0}, false, {{"PLTE", palette}, {"tRNS", {255, 128}}}), kPictureOk,
                   3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 255, 0, 255, 0, 128, 255, 0, 0, 255}});
  cases.push_back({"PngPalette8", Png(2, 1, 8, 3, {3, 2}, false, {{"PLTE", palette}}), kPictureOk, 2, 1,
                   {10, 20, 30, 255, 0, 0, 255, 255}});
  cases.push_back({"PngGreyAlpha8", Png(2, 1, 8, 4, {50, 0, 200, 128}), kPictureOk, 2, 1, Grey({50, 200}, {0, 128})});
  cases.push_back({"PngGreyAlpha16", Png(2, 1, 16, 4, {257 * 50, 65535, 257 * 200, 257 * 128}), kPictureOk, 2, 1,
                   Grey({50, 200}, {255, 128})});
  {
    Bytes translucent = kSix;
    for (size_t i = 3; i < translucent.size(); i += 4) translucent[i] = (uint8_t)(i * 10);
    cases.push_back({"PngRgba8", Png(3, 2, 8, 6, Samples(translucent, 4)), kPictureOk, 3, 2, translucent});
    std::vector<uint16_t> wide;
    for (uint16_t v : Samples(translucent, 4)) wide.push_back((uint16_t)(v * 257));
    cases.push_back({"PngRgba16", Png(3, 2, 16, 6, wide), kPictureOk, 3, 2, translucent});
  }
  {
    // 9 x 9: every one of the seven passes has pixels, the first and second one column.
    Bytes rgba;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) rgba.insert(rgba.end(), {(uint8_t)(x * 28), (uint8_t)(y * 28), (uint8_t)(x ^ y), (uint8_t)(255 - x - y)});
    cases.push_back({"PngRgba8Interlaced", Png(9, 9, 8, 6, Samples(rgba, 4), true), kPictureOk, 9, 9, rgba});
    std::vector<uint16_t> bits;
    Bytes grey;
    for (int i = 0; i < 81; ++i) {
      bits.push_back((uint16_t)((i * 7 / 3) & 1));
      grey.insert(grey.end(), 3, bits.back() ? 255 : 0);
      grey.push_back(255);
    }
    cases.push_back({"PngPalette1Interlaced", Png(9, 9, 1, 3, bits, true, {{"PLTE", {0, 0, 0, 255, 255, 255}}}),
                     kPictureOk, 9, 9, grey});
  }

  // BMP: palettes of 1, 4 and 8 bits, 16 bits 5-5-5 and 5-6-5, 24 and 32 bits, both
  // directions, the core header.
  Bytes quad = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}; // BGRX: red, green, blue
  cases.push_back({"Bmp1", Bmp({40, 3, 2, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0}, 0, {}, {{0xA0}, {0x60}}}), kPictureOk, 3,
                   2, Grey({255, 0, 255, 0, 255, 255})});
  cases.push_back({"Bmp4ThreeColours", Bmp({40, 3, 2, 4, 0, quad, 3, {}, {{0x01, 0x20}, {0x22, 0x10}}}), kPictureOk, 3,
                   2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255}});
  cases.push_back({"Bmp8BottomUp", Bmp({40, 3, 2, 8, 0, quad, 3, {}, {{0, 1, 2}, {2, 1, 0}}}), kPictureOk, 3, 2,
                   {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}});
  cases.push_back({"Bmp8TopDown", Bmp({40, 3, -2, 8, 0, quad, 3, {}, {{0, 1, 2}, {2, 1, 0}}}), kPictureOk, 3, 2,
                   {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}});
  // 5-5-5: 0x7C00 red, 0x03E0 green, 0x0010 a blue of 16/31.
  cases.push_back({"Bmp16", Bmp({40, 3, 1, 16, 0, {}, 0, {}, {{0x00, 0x7C, 0xE0, 0x03, 0x10, 0x00}}}), kPictureOk, 3, 1,
                   {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 132, 255}});
  cases.push_back({"Bmp16BitFields565",
                   Bmp({40, 2, 1, 16, 3, {}, 0, {0xF800, 0x07E0, 0x001F}, {{0xE0, 0x07, 0x1F, 0xF8}}}), kPictureOk, 2, 1,
                   {0, 255, 0, 255, 255, 0, 255, 255}});
  Bytes bgr = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 32, 64, 128};
  cases.push_back({"Bmp24BottomUp", Bmp({40, 3, 2, 24, 0, {}, 0, {}, {Bytes(bgr.begin(), bgr.begin() + 9), Bytes(bgr.begin() + 9, bgr.end())}}),
                   kPictureOk, 3, 2, kSix});
  cases.push_back({"Bmp24TopDown", Bmp({40, 3, -2, 24, 0, {}, 0, {}, {Bytes(bgr.begin(), bgr.begin() + 9), Bytes(bgr.begin() + 9, bgr.end())}}),
                   kPictureOk, 3, 2, kSix});
  cases.push_back({"BmpCore24", Bmp({12, 3, 2, 24, 0, {}, 0, {}, {Bytes(bgr.begin(), bgr.begin() + 9), Bytes(bgr.begin() + 9, bgr.end())}}),
                   kPictureOk, 3, 2, kSix});
  {
    Bytes triples = {0, 0, 255, 255, 0, 0}; // RGBTRIPLE: red, blue; a core header has all 256
    triples.resize(256 * 3, 0);
    cases.push_back({"BmpCore8", Bmp({12, 2, 1, 8, 0, triples, 0, {}, {{1, 0}}}), kPictureOk, 2, 1,
                     {0, 0, 255, 255, 255, 0, 0, 255}});
  }
  // 32 bits: a fourth byte of 0 throughout is no alpha; otherwise it is.
  cases.push_back({"Bmp32ReservedZero", Bmp({40, 2, 1, 32, 0, {}, 0, {}, {{0, 0, 255, 0, 255, 0, 0, 0}}}), kPictureOk, 2,
                   1, {255, 0, 0, 255, 0, 0, 255, 255}});
  cases.push_back({"Bmp32Alpha", Bmp({40, 2, 1, 32, 0, {}, 0, {}, {{0, 0, 255, 128, 255, 0, 0, 0}}}), kPictureOk, 2, 1,
                   {255, 0, 0, 128, 0, 0, 255, 0}});
  // V5 with bit fields in RGBA byte order, as some writers store it.
  cases.push_back({"Bmp32V5Fields",
                   Bmp({124, 2, -1, 32, 3, {}, 0, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {{255, 0, 0, 255, 10, 20, 30, 64}}}),
                   kPictureOk, 2, 1, {255, 0, 0, 255, 10, 20, 30, 64}});

  // What is refused, each with its reason.
  Bytes png = Png(3, 2, 8, 2, Samples(kSix, 3));
  size_t idat = 8 + 25; // behind the signature and IHDR
  cases.push_back({"TextNamedPng", Bytes({'h', 'e', 'l', 'l', 'o', '\n'}), kPictureNotAnImage, 0, 0, {}, "not a BMP or PNG"});
  cases.push_back({"Empty", {}, kPictureNotAnImage, 0, 0, {}, "empty"});
  cases.push_back({"Jpeg", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}), kPictureNotAnImage, 0, 0, {}, "JPEG"});
  cases.push_back({"PngCutInIdat", Bytes(png.begin(), png.begin() + idat + 20), kPictureTruncated, 0, 0, {}, "ends"});
  cases.push_back({"PngCutBeforeIend", Bytes(png.begin(), png.end() - 12), kPictureTruncated, 0, 0, {}, "ends"});
  cases.push_back({"PngCutInIhdr", Bytes(png.begin(), png.begin() + 20), kPictureTruncated, 0, 0, {}, "header"});
  {
    Bytes bad = png;
    bad[png.size() - 12 - 1] ^= 0x40; // the IDAT chunk's CRC, just before IEND
    cases.push_back({"PngCrc", bad, kPictureDamaged, 0, 0, {}, "CRC"});
    Bytes inflate = png;
    inflate[idat + 9] ^= 0x40; // the zlib stream's header
    cases.push_back({"PngDeflateStream", inflate, kPictureDamaged, 0, 0, {}, "a damaged PNG"});
    // The rows and then a megabyte of zeros in one stream: a kilobyte that would inflate
    // to far more than 3 x 2 pixels need.
    Bytes raw(2 * (1 + 3 * 3), 0x40);
    raw[0] = raw[10] = 0;
    raw.resize(raw.size() + (1 << 20), 0);
    Bytes packed(compressBound(raw.size()));
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, raw.data(), raw.size(), 9);
    packed.resize(packedSize);
    Bytes bomb(png.begin(), png.begin() + idat);
    Chunk(&bomb, "IDAT", packed);
    Chunk(&bomb, "IEND", {});
    cases.push_back({"PngDataBeyondItsRows", bomb, kPictureDamaged, 0, 0, {}, "more than the 20 bytes"});
  }
  cases.push_back({"PngPaletteWithoutPlte", Png(2, 1, 8, 3, {0, 1}), kPictureDamaged, 0, 0, {}, "PLTE"});
  {
    // A header that asks for 2^30 x 2^30 pixels: refused before anything is allocated
    // (AddressSanitizer would stop the test at an allocation of that size).
    Bytes huge = png;
    huge[16] = 0x40, huge[17] = huge[18] = huge[19] = 0;
    huge[20] = 0x40, huge[21] = huge[22] = huge[23] = 0;
    cases.push_back({"PngAbsurdSize", huge, kPictureTooLarge, 0, 0, {}, "1073741824 x 1073741824"});
    Bytes wide = Bmp({40, 3, 2, 24, 0, {}, 0, {}, {Bytes(9), Bytes(9)}});
    StoreLe32(&wide[18], 0x7FFFFFFF);
    StoreLe32(&wide[22], (uint32_t)-0x7FFFFFFF);
    cases.push_back({"BmpAbsurdSize", wide, kPictureTooLarge, 0, 0, {}, "2147483647 x 2147483647"});
  }
  {
    Bytes bmp = Bmp({40, 3, 2, 24, 0, {}, 0, {}, {Bytes(9), Bytes(9)}});
    cases.push_back({"BmpCutInPixels", Bytes(bmp.begin(), bmp.end() - 1), kPictureTruncated, 0, 0, {}, "last row"});
    cases.push_back({"BmpCutInHeader", Bytes(bmp.begin(), bmp.begin() + 30), kPictureTruncated, 0, 0, {}, "header"});
    Bytes rle = Bmp({40, 2, 1, 8, 1, quad, 3, {}, {{0, 0, 0, 1}}});
    cases.push_back({"BmpRle8", rle, kPictureUnsupported, 0, 0, {}, "RLE"});
    Bytes os2 = bmp;
    StoreLe32(&os2[14], 64);
    cases.push_back({"BmpOs2", os2, kPictureUnsupported, 0, 0, {}, "OS/2"});
  }
  cases.push_back({"BmpIndexBeyondPalette", Bmp({40, 2, 1, 8, 0, quad, 3, {}, {{0, 7}}}), kPictureDamaged, 0, 0, {},
                   "colour 7 of a palette of 3"});
  cases.push_back({"BmpOverlappingFields",
                   Bmp({40, 1, 1, 32, 3, {}, 0, {0xFF00, 0xFFF0, 0xFF}, {{0, 0, 0, 0}}}), kPictureUnsupported, 0, 0, {},
                   "bit fields"});
  cases.push_back({"BmpNoPixels", Bmp({40, 0, 2, 24, 0, {}, 0, {}, {}}), kPictureDamaged, 0, 0, {}, "without pixels"});
  return cases;
}

TEST(PictureDecode, DecodesEveryFormToTheExpectedPixelsAndRefusesTheRest) {
  for (const DecodeCase &c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    Picture picture;
    std::string why;
    int result = DecodePicture(c.file.data(), c.file.size(), 300, 300, &picture, &why);
    ASSERT_EQ(result, c.result) << why;
    if (result != kPictureOk) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_TRUE(picture.rgba.empty());
      continue;
    }
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    EXPECT_EQ(picture.rgba, c.rgba);
    PictureFacts facts;
    ASSERT_EQ(ReadPictureFacts(c.file.data(), c.file.size(), &facts, &why), kPictureOk) << why;
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
  }
}

// The limit is the caller's, checked from the headers alone.
TEST(PictureDecode, RefusesPicturesBeyondTheCallersLimit) {
  Bytes png = Png(3, 2, 8, 2, Samples(kSix, 3));
  Picture picture;
  std::string why;
  EXPECT_EQ(DecodePicture(png.data(), png.size(), 2, 300, &picture, &why), kPictureTooLarge);
  EXPECT_NE(why.find("3 x 2 pixels, larger than the 2 x 300"), std::string::npos) << why;
  EXPECT_EQ(DecodePicture(png.data(), png.size(), 3, 2, &picture, &why), kPictureOk) << why;
}

// ---------------------------------------------------------------- the boxes

TEST(WizardImages, SizesFollowHowTheRuntimeLibraryDrawsThem) {
  struct {
    const WizardImageBox *box;
    uint32_t width, height;
    const char *refusal; // nullptr: accepted
  } cases[] = {
      {&kHeaderImageBox, 90, 58, nullptr},  // the box at 96 DPI
      {&kHeaderImageBox, 135, 87, nullptr}, // at 144 DPI
      {&kHeaderImageBox, 112, 72, nullptr}, // at 120 DPI, rounded
      {&kHeaderImageBox, 52, 34, nullptr},  // the data folder's, centred
      {&kHeaderImageBox, 90, 20, nullptr},  // a strip, centred
      {&kHeaderImageBox, 135, 40, nullptr}, // wider than the box: shrunk, not stretched
      {&kHeaderImageBox, 136, 87, "larger than the header image's box at 144 DPI (135 x 87)"},
      {&kHeaderImageBox, 90, 88, "larger"},
      {&kHeaderImageBox, 44, 29, "lost in the header image's box of 90 x 58"},
      {&kHeaderImageBox, 16, 16, "lost"},
      {&kHeaderImageBox, 100, 58, "distorted by 11 %"},
      {&kHeaderImageBox, 80, 58, "distorted by 13 %"}, // 89 %: stretched at some DPI
      {&kHeaderImageBox, 92, 58, nullptr},                // 2 %
      {&kSideImageBox, 180, 350, nullptr},
      {&kSideImageBox, 270, 525, nullptr},
      {&kSideImageBox, 175, 345, nullptr}, // the data folder's
      {&kSideImageBox, 180, 300, nullptr}, // 86 % high: centred
      {&kSideImageBox, 164, 350, "distorted by 10 %"},
      {&kSideImageBox, 271, 525, "at 144 DPI (270 x 525)"},
      {&kSideImageBox, 90, 170, "lost"},
  };
  for (const auto &c : cases) {
    std::string why;
    SCOPED_TRACE(std::string(c.box->what) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
    int result = CheckWizardImageSize(*c.box, c.width, c.height, &why);
    if (c.refusal == nullptr) {
      EXPECT_EQ(result, 0) << why;
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    // Every refusal names the sizes that fit.
    std::string natural = c.box == &kHeaderImageBox ? "give 90 x 58 for 96 DPI or 135 x 87 for 144 DPI"
                                                    : "give 180 x 350 for 96 DPI or 270 x 525 for 144 DPI";
    EXPECT_NE(why.find(natural), std::string::npos) << why;
  }
}

// The boxes are qvdlg.dat's: every image control showing %QVWIZHEADER% or %QVWIZWATERM%.
TEST(WizardImages, BoxesAreTheDialogDataFiles) {
  std::ifstream in(QV_DIALOG_DATA);
  ASSERT_TRUE(in) << QV_DIALOG_DATA;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  int seen = 0;
  for (size_t i = 0; i + 6 < lines.size(); ++i) {
    if (lines[i] != "#QV.Img") continue;
    const WizardImageBox *box = lines[i + 6] == "%QVWIZHEADER%"   ? &kHeaderImageBox
                                : lines[i + 6] == "%QVWIZWATERM%" ? &kSideImageBox
                                                                  : nullptr;
    ASSERT_NE(box, nullptr) << "image control at line " << i + 1 << " shows " << lines[i + 6];
    EXPECT_EQ(std::stoul(lines[i + 3]), box->width) << "line " << i + 4;
    EXPECT_EQ(std::stoul(lines[i + 4]), box->height) << "line " << i + 5;
    ++seen;
  }
  EXPECT_EQ(seen, 4); // three pages with the header, one with the side image
}

// ---------------------------------------------------------------- the bitmaps written

// The RGB of pixel (x, y), from the top, of a bottom-up 24-bit BMP.
Bytes BitmapPixel(const Bytes &bmp, uint32_t x, uint32_t y) {
  uint32_t width = ReadLe32(&bmp[18]), height = ReadLe32(&bmp[22]);
  size_t stride = (width * 3 + 3) & ~3u;
  size_t at = ReadLe32(&bmp[10]) + (height - 1 - y) * stride + 3 * x;
  return {bmp[at + 2], bmp[at + 1], bmp[at]};
}

TEST(WizardImages, WritesBottomUp24BitOnWhite) {
  // 46 x 29 (a quarter of the header's area), rows of 138 bytes padded to 140; a red
  // half-transparent pixel at the top left, a clear one at the bottom right.
  Bytes rgba;
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 46; ++x) rgba.insert(rgba.end(), {(uint8_t)x, (uint8_t)y, 7, 255});
  rgba[0] = 255, rgba[1] = 0, rgba[2] = 0, rgba[3] = 128;
  rgba[rgba.size() - 1] = 0;
  Bytes png = Png(46, 29, 8, 6, Samples(rgba, 4));
  Bytes bmp;
  std::string why;
  ASSERT_EQ(ConvertWizardImage(png.data(), png.size(), kHeaderImageBox, &bmp, &why), 0) << why;
  ASSERT_EQ(bmp.size(), 54u + 140 * 29);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(ReadLe32(&bmp[2]), bmp.size());
  EXPECT_EQ(ReadLe32(&bmp[10]), 54u);
  EXPECT_EQ(ReadLe32(&bmp[14]), 40u);
  EXPECT_EQ((int32_t)ReadLe32(&bmp[22]), 29); // positive: bottom-up
  EXPECT_EQ(ReadLe16(&bmp[28]), 24);
  EXPECT_EQ(ReadLe32(&bmp[30]), 0u);
  EXPECT_EQ(BitmapPixel(bmp, 0, 0), (Bytes{255, 127, 127}));
  EXPECT_EQ(BitmapPixel(bmp, 45, 28), (Bytes{255, 255, 255}));
  EXPECT_EQ(BitmapPixel(bmp, 5, 28), (Bytes{5, 28, 7}));
  EXPECT_EQ(BitmapPixel(bmp, 45, 0), (Bytes{45, 0, 7}));
  EXPECT_EQ(bmp[54 + 138], 0); // the padding of the bottom row
  EXPECT_EQ(bmp[54 + 139], 0);

  // A refusal says which rule, and nothing is made.
  Bytes small = Png(3, 2, 8, 2, Samples(kSix, 3));
  EXPECT_EQ(ConvertWizardImage(small.data(), small.size(), kHeaderImageBox, &bmp, &why), 1);
  EXPECT_NE(why.find("3 x 2 pixels would be lost"), std::string::npos) << why;
  EXPECT_TRUE(bmp.empty());
  Bytes cut(png.begin(), png.end() - 30);
  EXPECT_EQ(ConvertWizardImage(cut.data(), cut.size(), kHeaderImageBox, &bmp, &why), 1);
  EXPECT_NE(why.find("cut short"), std::string::npos) << why;
}

// The data folder's header image is in the form qvpack writes: converting it changes
// nothing. Its side image is in 256 colours (smaller in the runtime archive): converted, it
// is the same picture in 24 bits.
TEST(WizardImages, TheDataFoldersBitmapsConvertToThemselves) {
  std::string runtime = std::string(QVPACK_EXECUTABLE).substr(0, std::string(QVPACK_EXECUTABLE).rfind('/')) + "/runtime/";
  for (const WizardImageBox *box : {&kHeaderImageBox, &kSideImageBox}) {
    Bytes original = ReadBytes(runtime + box->dataFile), converted;
    ASSERT_FALSE(original.empty()) << runtime + box->dataFile;
    std::string why;
    ASSERT_EQ(ConvertWizardImage(original.data(), original.size(), *box, &converted, &why), 0) << why;
    if (ReadLe16(&original[28]) == 24) {
      EXPECT_TRUE(converted == original) << box->dataFile;
      continue;
    }
    ASSERT_EQ(ReadLe16(&original[28]), 8) << box->dataFile;
    uint32_t width = ReadLe32(&original[18]), height = ReadLe32(&original[22]);
    ASSERT_EQ(ReadLe32(&converted[18]), width);
    ASSERT_EQ(ReadLe32(&converted[22]), height);
    EXPECT_EQ(ReadLe16(&converted[28]), 24);
    size_t stride = (width + 3) & ~3u, table = 14 + ReadLe32(&original[14]);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        size_t colour = table + 4 * original[ReadLe32(&original[10]) + (height - 1 - y) * stride + x];
        ASSERT_EQ(BitmapPixel(converted, x, y), (Bytes{original[colour + 2], original[colour + 1], original[colour]}))
            << x << ", " << y;
      }
  }
}

// ---------------------------------------------------------------- the icon in the header

Bytes Ico(const std::vector<std::pair<uint8_t, Bytes>> &images) {
  Bytes ico = {0, 0, 1, 0, (uint8_t)images.size(), 0};
  size_t offset = 6 + 16 * images.size();
  for (const auto &image : images) {
    ico.insert(ico.end(), {image.first, image.first, 0, 0, 1, 0, 32, 0});
    Put32(&ico, (uint32_t)image.second.size());
    Put32(&ico, (uint32_t)offset);
    offset += image.second.size();
  }
  for (const auto &image : images) ico.insert(ico.end(), image.second.begin(), image.second.end());
  return ico;
}

Bytes SolidPng(uint32_t side, Bytes rgba) {
  std::vector<uint16_t> samples;
  for (uint32_t i = 0; i < side * side; ++i) samples.insert(samples.end(), rgba.begin(), rgba.end());
  return Png(side, side, 8, 6, samples);
}

// An icon DIB: 8-bit palette (entry 0 the colour) with the AND mask's left half set
// (transparent), or 32 bits of one colour whose alpha bytes are 0 with the same mask.
Bytes IconDib(uint32_t side, int bits, Bytes bgr) {
  Bytes dib;
  Put32(&dib, 40);
  Put32(&dib, side);
  Put32(&dib, 2 * side);
  Put16(&dib, 1);
  Put16(&dib, (uint16_t)bits);
  for (int i = 0; i < 6; ++i) Put32(&dib, 0);
  if (bits == 8) {
    dib.insert(dib.end(), {bgr[0], bgr[1], bgr[2], 0});
    dib.resize(dib.size() + 255 * 4, 0);
    dib.resize(dib.size() + side * side, 0);
  } else {
    for (uint32_t i = 0; i < side * side; ++i) dib.insert(dib.end(), {bgr[0], bgr[1], bgr[2], 0});
  }
  size_t maskStride = (side + 31) / 32 * 4;
  for (uint32_t y = 0; y < side; ++y) {
    Bytes row(maskStride, 0);
    for (uint32_t x = 0; x < side / 2; ++x) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    dib.insert(dib.end(), row.begin(), row.end());
  }
  return dib;
}

TEST(WizardImages, TheIconsBestImageIsDrawnInTheHeader) {
  const Bytes white = {255, 255, 255}, blue = {0, 0, 255}, green = {0, 160, 0};
  Bytes unreadable = IconDib(48, 32, {0, 160, 0});
  StoreLe32(&unreadable[16], 0x55555555); // a compression no icon has
  struct {
    const char *name;
    Bytes ico;
    uint32_t left, top, side; // where the icon lands in the 90 x 58 header
    Bytes colour;             // its colour there; its left half white when masked
    bool masked;
  } cases[] = {
      {"Exact48AmongOthers",
       Ico({{16, SolidPng(16, {255, 0, 0, 255})}, {48, SolidPng(48, {0, 0, 255, 255})}, {0, SolidPng(256, {0, 160, 0, 255})}}),
       21, 5, 48, blue, false},
      {"Only256Shrunk", Ico({{0, SolidPng(256, {0, 160, 0, 255})}, {16, SolidPng(16, {255, 0, 0, 255})}}), 21, 5, 48,
       green, false},
      {"Smaller32AtItsSize", Ico({{16, SolidPng(16, {255, 0, 0, 255})}, {32, IconDib(32, 8, {255, 0, 0})}}), 29, 13, 32,
       blue, true},
      {"Dib32WithoutAlphaUsesTheMask", Ico({{48, IconDib(48, 32, {0, 160, 0})}}), 21, 5, 48, green, true},
      {"UnreadableImagePassedOver", Ico({{48, unreadable}, {32, SolidPng(32, {0, 0, 255, 255})}}), 29, 13, 32, blue,
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IconImage> images;
    std::string why;
    ASSERT_EQ(ParseIconFile(c.ico.data(), c.ico.size(), &images, &why), 0) << why;
    Bytes bmp;
    ASSERT_EQ(DrawIconHeader(images, &bmp, &why), 0) << why;
    ASSERT_EQ(ReadLe32(&bmp[18]), 90u);
    ASSERT_EQ(ReadLe32(&bmp[22]), 58u);
    EXPECT_EQ(BitmapPixel(bmp, c.left - 1, c.top), white);
    EXPECT_EQ(BitmapPixel(bmp, c.left + c.side, c.top + c.side - 1), white);
    EXPECT_EQ(BitmapPixel(bmp, c.left, c.top - 1), white);
    EXPECT_EQ(BitmapPixel(bmp, c.left + c.side - 1, c.top + c.side), white);
    EXPECT_EQ(BitmapPixel(bmp, c.left, c.top), c.masked ? white : c.colour);
    EXPECT_EQ(BitmapPixel(bmp, c.left + c.side - 1, c.top + c.side - 1), c.colour);
    EXPECT_EQ(BitmapPixel(bmp, c.left + c.side / 2, c.top + c.side / 2), c.colour);
  }
  // An icon whose chosen image cannot be decoded is named, not drawn as a blank.
  Bytes broken = SolidPng(48, {0, 0, 255, 255});
  broken.resize(broken.size() - 20);
  Bytes ico = Ico({{16, SolidPng(16, {255, 0, 0, 255})}, {48, broken}});
  std::vector<IconImage> images;
  std::string why;
  ASSERT_EQ(ParseIconFile(ico.data(), ico.size(), &images, &why), 0) << why;
  Bytes bmp;
  EXPECT_EQ(DrawIconHeader(images, &bmp, &why), 1);
  EXPECT_NE(why.find("icon image 2: cut short"), std::string::npos) << why;
}

// ---------------------------------------------------------------- qvpack build

class WizardImageBuild : public ::testing::Test {
protected:
  void SetUp() override {
    bin = scratch / "bin";
    payload = scratch / "payload";
    WritePackerFolder(bin, payload, &qvpack);
    package = scratch / "Product-setup.exe";
  }

  int Run(const std::vector<std::string> &arguments) { return RunProgram(qvpack, arguments, &out, &err); }

  // The runtime archive's data file of that name, from the package.
  Bytes RuntimeFile(const std::string &name) {
    PackageFacts facts;
    std::string message;
    EXPECT_EQ(ReadPackageFacts(package, &facts, &message), 0) << message;
    Bytes bytes = ReadBytes(package);
    if (!facts.runtimeFound || facts.dataEnd > bytes.size()) return {};
    WriteBytes(scratch / "runtime.7z", Bytes(bytes.begin() + (long)facts.runtimeStart, bytes.begin() + (long)facts.dataEnd));
    std::string output, folder = scratch / ("runtime-" + std::to_string(++extractions));
    EXPECT_EQ(RunSevenZipCommand({"x", "-o" + folder, scratch / "runtime.7z"}, &output), 0) << output;
    return ReadBytes(folder + "/" + name);
  }

  ScratchFolder scratch;
  std::string bin, qvpack, payload, package, out, err;
  int extractions = 0;
};

TEST_F(WizardImageBuild, ImagesReachTheRuntimeArchiveConverted) {
  Bytes header, side;
  {
    std::vector<uint16_t> samples;
    for (int i = 0; i < 90 * 58; ++i) samples.insert(samples.end(), {10, 20, 30, 255});
    header = Png(90, 58, 8, 6, samples);
    Bytes bgr(180 * 3, 0);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = (uint8_t)i;
    side = Bmp({40, 180, -350, 24, 0, {}, 0, {}, std::vector<Bytes>(350, bgr)});
  }
  WriteBytes(scratch / "header.png", header);
  WriteBytes(scratch / "side.bmp", side);
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package, "--title", "P", "--header-image", scratch / "header.png",
                 "--side-image", scratch / "side.bmp"}),
            0)
      << err;
  Bytes expected;
  std::string why;
  ASSERT_EQ(ConvertWizardImage(header.data(), header.size(), kHeaderImageBox, &expected, &why), 0) << why;
  EXPECT_TRUE(RuntimeFile("qvheader.bmp") == expected);
  Bytes watermark = RuntimeFile("qvwaterm.bmp");
  ASSERT_EQ(watermark.size(), 54u + 540 * 350);
  EXPECT_EQ(BitmapPixel(watermark, 1, 349), (Bytes{5, 4, 3}));
  EXPECT_EQ(RuntimeFile("qvdlg.dat"), ReadBytes(bin + "/runtime/qvdlg.dat"));
  ASSERT_EQ(Run({"inspect", package}), 0) << err;
  EXPECT_NE(out.find("header image     90 x 58, 24-bit (qvheader.bmp)"), std::string::npos) << out;
  EXPECT_NE(out.find("side image       180 x 350, 24-bit (qvwaterm.bmp)"), std::string::npos) << out;
  ASSERT_EQ(Run({"verify", package}), 0) << err;

  // Without the options the data folder's files go in as they are; with --icon the header
  // is the icon's.
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package, "--title", "P"}), 0) << err;
  EXPECT_EQ(RuntimeFile("qvheader.bmp"), ReadBytes(bin + "/runtime/qvheader.bmp"));
  EXPECT_EQ(RuntimeFile("qvwaterm.bmp"), ReadBytes(bin + "/runtime/qvwaterm.bmp"));
  Bytes ico = Ico({{48, SolidPng(48, {0, 0, 255, 255})}});
  WriteBytes(scratch / "app.ico", ico);
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package, "--title", "P", "--version", "1.0.0.0", "--maker", "M",
                 "--icon", scratch / "app.ico"}),
            0)
      << err;
  Bytes drawn = RuntimeFile("qvheader.bmp");
  ASSERT_GT(drawn.size(), 54u);
  EXPECT_EQ(BitmapPixel(drawn, 45, 29), (Bytes{0, 0, 255}));
  EXPECT_EQ(RuntimeFile("qvwaterm.bmp"), ReadBytes(bin + "/runtime/qvwaterm.bmp"));
  // --header-image wins over the icon.
  ASSERT_EQ(Run({"build", "--payload", payload, "-o", package, "--title", "P", "--version", "1.0.0.0", "--maker", "M",
                 "--icon", scratch / "app.ico", "--header-image", scratch / "header.png"}),
            0)
      << err;
  EXPECT_TRUE(RuntimeFile("qvheader.bmp") == expected);
}

TEST_F(WizardImageBuild, RefusalsNameTheOptionAndTheFileAndWriteNothing) {
  WriteText(scratch / "notes.png", "these are notes, not a picture\n");
  WriteBytes(scratch / "huge.png", Png(400, 1, 8, 0, std::vector<uint16_t>(400, 0)));
  WriteBytes(scratch / "wide.png", Png(120, 58, 8, 0, std::vector<uint16_t>(120 * 58, 0)));
  Bytes cut = Png(90, 58, 8, 0, std::vector<uint16_t>(90 * 58, 3));
  cut.resize(cut.size() - 16);
  WriteBytes(scratch / "cut.png", cut);
  struct {
    const char *option;
    std::string file;
    const char *reason;
  } cases[] = {
      {"--header-image", scratch / "notes.png", "not a BMP or PNG file"},
      {"--side-image", scratch / "huge.png", "400 x 1 pixels is larger than the side image's box at 144 DPI"},
      {"--header-image", scratch / "wide.png", "distorted by 33 %"},
      {"--header-image", scratch / "cut.png", "cut short"},
      {"--side-image", scratch / "missing.png", "cannot read the side image"},
      {"--side-image", scratch.path, "cannot read the side image"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Run({"build", "--payload", payload, "-o", package, "--title", "P", c.option, c.file}), 1);
    std::string line = "qvpack: " + std::string(c.option) + " " + c.file + ": ";
    EXPECT_EQ(err.find(line), 0u) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(PathExists(package));
    EXPECT_FALSE(PathExists(package + ".tmp"));
  }
  EXPECT_EQ(Run({"build", "--payload", payload, "-o", package, "--title", "P", "--side-image="}), 2);
}

} // namespace

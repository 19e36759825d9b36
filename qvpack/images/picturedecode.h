// picturedecode.h: reads the pictures a package author gives (BMP and PNG files, and the
// DIB and PNG images of an .ico file) into plain RGBA pixels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum PictureResult {
  kPictureOk = 0,
  kPictureNotAnImage,  // neither a BMP nor a PNG
  kPictureTruncated,   // the file ends before its pixels do
  kPictureUnsupported, // a form these readers leave out (an RLE bitmap, a 64-bit one, ...)
  kPictureDamaged,     // its headers or data contradict themselves
  kPictureTooLarge,    // wider or higher than the caller allows
  kPictureNoMemory
};

enum PictureFormat { kFormatBmp, kFormatPng, kFormatDib };

// What the headers say, read without decoding anything.
struct PictureFacts {
  PictureFormat format;
  uint32_t width, height;
  int bitsPerPixel;       // as stored: 1 to 64
  std::string form;       // "8-bit palette", "24-bit", "RGBA 16-bit interlaced", ...
};

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows from the top.
struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> rgba;
};

// Limits that keep an absurd header from costing anything: no picture the packer uses is
// larger, and the headers are checked against these before a pixel buffer is allocated.
enum { kMaxPictureSide = 4096 };

// Reads the headers of a BMP or PNG file. Returns a PictureResult; *why says what is wrong
// in a few words ("the file ends inside its palette").
int ReadPictureFacts(const uint8_t *bytes, size_t size, PictureFacts *facts, std::string *why);

// Decodes a BMP or PNG file. Pictures wider than maxWidth or higher than maxHeight are
// refused (kPictureTooLarge) before any pixel buffer is allocated.
//  BMP: BITMAPCOREHEADER, BITMAPINFOHEADER and its V2 to V5 forms; 1, 4 and 8 bits with a
//  palette, 16 and 32 bits (5-5-5, or the header's bit fields), 24 bits; bottom-up or
//  top-down. RLE4, RLE8 and embedded JPEG or PNG are refused as unsupported. A 32-bit
//  bitmap whose fourth byte (or alpha field) is 0 throughout is opaque: that byte is
//  reserved in the plain form and most writers leave it 0.
//  PNG: every colour type and bit depth, interlaced or not, with tRNS as alpha; 16-bit
//  samples are rounded to 8 bits. gAMA, cHRM, sRGB and iCCP are not applied: the runtime
//  library draws bitmaps without colour management, so the samples are taken as they are.
int DecodePicture(const uint8_t *bytes, size_t size, uint32_t maxWidth, uint32_t maxHeight, Picture *picture,
                  std::string *why);

// Decodes one image of an .ico file: a PNG file, or a DIB (BITMAPINFOHEADER with the
// height of the colour image and its mask together, the colour image, then the 1-bit AND
// mask, whose set bits are transparent). A 32-bit DIB uses its alpha bytes, or its mask
// when they are 0 throughout.
int DecodeIconImage(const uint8_t *bytes, size_t size, uint32_t maxSide, Picture *picture, std::string *why);

// The facts of an .ico image (PNG or DIB) as DecodeIconImage reads it.
int ReadIconImageFacts(const uint8_t *bytes, size_t size, PictureFacts *facts, std::string *why);

// A few words for a PictureResult ("not a BMP or PNG file").
const char *PictureResultText(int result);

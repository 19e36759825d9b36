// wizardimages.h: the wizard's header and side images. An author's BMP or PNG is checked
// against the box the runtime library draws it in, laid on the pages' white and written
// as the uncompressed bottom-up 24-bit bitmap the runtime library loads; without a header
// image, a package with an icon of its own gets that icon drawn into the header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/bytebuffer.h"
#include "pe/iconfile.h"
#include "images/picturedecode.h"

// An image control of qvdlg.dat and the runtime data file it shows.
struct WizardImageBox {
  const char *option;   // the qvpack option that gives it
  const char *dataFile; // the runtime data file it becomes
  const char *what;     // for messages
  uint32_t width, height; // the control's box in 96-DPI pixels
};

// Control 6 of the destination, progress and wait pages: 90 x 58. Control 9 of the final
// page: 180 x 350. The same boxes as runtimedata/qvdlg.dat's (a test compares them).
extern const WizardImageBox kHeaderImageBox;
extern const WizardImageBox kSideImageBox;

// How an image may be sized for its box. The runtime library draws an image at its own
// size scaled with the screen's DPI, centred in its box, shrunk to fit when larger; one
// that reaches 90 % of the box both ways is stretched to the whole box instead
// (qvcore/dialoglook.h, kImageFillPercent). So:
//  - at most the box at 144 DPI (one and a half times its size): larger would only be
//    shrunk at every common DPI;
//  - at least a quarter of the box's area at 96 DPI: smaller is a thumbnail lost in it;
//  - one that comes within kNearFillPercent of the box both ways keeps the box's aspect
//    ratio within kAspectTolerancePercent: it is stretched to the box and would look
//    distorted. The margin below 90 covers the rounding of both sizes at other DPIs.
// An image of the box's size at 96 DPI (90 x 58, 180 x 350) or at 144 DPI (135 x 87,
// 270 x 525) passes, and so do the sizes of the images the runtime data folder has.
enum { kNearFillPercent = 88, kAspectTolerancePercent = 3 };

// Checks a width and height against the box. Returns 0, or 1 with *why (one sentence
// naming the sizes that would fit).
int CheckWizardImageSize(const WizardImageBox &box, uint32_t width, uint32_t height, std::string *why);

// The picture laid on white (what surrounds every image box in qvdlg.dat: colour
// 16777215), as a BMP file: BITMAPFILEHEADER, BITMAPINFOHEADER, 24-bit rows from the
// bottom, each padded to 4 bytes.
ByteBuffer EncodeWizardBitmap(const Picture &picture);

// An author's image file held in memory: read, checked against the box (before any pixel
// buffer is allocated) and converted. Returns 0, or 1 with *why.
int ConvertWizardImage(const uint8_t *bytes, size_t size, const WizardImageBox &box, ByteBuffer *bitmap,
                       std::string *why);

// The same for a file; *message is one line that names the option and the file.
int ReadWizardImage(const std::string &path, const WizardImageBox &box, ByteBuffer *bitmap, std::string *message);

// The header of a package with an icon of its own: the icon's image for 48 x 48 (one of
// that size with the most bits a pixel, else the smallest larger one, shrunk, else the
// largest smaller one at its own size), centred on white in a bitmap of the header box's
// size at 96 DPI. Images whose headers cannot be read are passed over. Returns 0, or 1
// with *why naming the image that cannot be read.
int DrawIconHeader(const std::vector<IconImage> &images, ByteBuffer *bitmap, std::string *why);

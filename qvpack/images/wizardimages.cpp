// wizardimages.cpp: the checks and conversions of wizardimages.h.
#include "images/wizardimages.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "host/hostfiles.h"

const WizardImageBox kHeaderImageBox = {"--header-image", "qvheader.bmp", "header image", 90, 58};
const WizardImageBox kSideImageBox = {"--side-image", "qvwaterm.bmp", "side image", 180, 350};

enum {
  kMaxImageFileBytes = 16 << 20, // far more than a BMP of the largest size allowed takes
  kIconHeaderSide = 48,          // the icon's size in the header: the shell's large icon
  kBitmapHeadersSize = 54,       // BITMAPFILEHEADER and BITMAPINFOHEADER
  kPixelsPerMetre = 2835         // 72 DPI, what the runtime data folder's bitmaps say
};

static std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// "give 90 x 58 for 96 DPI or 135 x 87 for 144 DPI"
static std::string NaturalSizes(const WizardImageBox &box) {
  return "give " + Size(box.width, box.height) + " for 96 DPI or " + Size(box.width * 3 / 2, box.height * 3 / 2) +
         " for 144 DPI";
}

int CheckWizardImageSize(const WizardImageBox &box, uint32_t width, uint32_t height, std::string *why) {
  std::string size = Size(width, height) + " pixels ";
  uint64_t w = width, h = height, boxW = box.width, boxH = box.height;
  if (w * 2 > boxW * 3 || h * 2 > boxH * 3) {
    *why = size + "is larger than the " + box.what + "'s box at 144 DPI (" + Size(box.width * 3 / 2, box.height * 3 / 2) +
           "): " + NaturalSizes(box);
    return 1;
  }
  if (w * h * 4 < boxW * boxH) {
    *why = size + "would be lost in the " + box.what + "'s box of " + Size(box.width, box.height) +
           " (it needs a quarter of its area at least): " + NaturalSizes(box);
    return 1;
  }
  bool nearFill = w * 100 >= boxW * kNearFillPercent && h * 100 >= boxH * kNearFillPercent;
  uint64_t own = w * boxH, boxes = boxW * h; // the aspect ratios, cross-multiplied
  uint64_t wider = std::max(own, boxes), narrower = std::min(own, boxes);
  if (nearFill && wider * 100 > narrower * (100 + kAspectTolerancePercent)) {
    int percent = (int)lround(((double)wider / (double)narrower - 1.0) * 100.0);
    *why = size + "nearly fills the " + box.what + "'s box and would be stretched to " + Size(box.width, box.height) +
           ", distorted by " + std::to_string(percent) + " %: " + NaturalSizes(box) + ", or keep the box's aspect ratio";
    return 1;
  }
  return 0;
}

ByteBuffer EncodeWizardBitmap(const Picture &picture) {
  uint32_t stride = (picture.width * 3 + 3) & ~3u;
  uint32_t pixelBytes = stride * picture.height;
  ByteBuffer bitmap;
  bitmap.reserve(kBitmapHeadersSize + pixelBytes);
  bitmap.push_back('B');
  bitmap.push_back('M');
  AppendLe32(&bitmap, kBitmapHeadersSize + pixelBytes);
  AppendLe32(&bitmap, 0);
  AppendLe32(&bitmap, kBitmapHeadersSize);
  AppendLe32(&bitmap, 40);
  AppendLe32(&bitmap, picture.width);
  AppendLe32(&bitmap, picture.height); // positive: bottom-up
  AppendLe16(&bitmap, 1);
  AppendLe16(&bitmap, 24);
  AppendLe32(&bitmap, 0); // BI_RGB
  AppendLe32(&bitmap, pixelBytes);
  AppendLe32(&bitmap, kPixelsPerMetre);
  AppendLe32(&bitmap, kPixelsPerMetre);
  AppendLe32(&bitmap, 0);
  AppendLe32(&bitmap, 0);
  for (uint32_t y = picture.height; y-- > 0;) {
    const uint8_t *pixel = &picture.rgba[(size_t)y * picture.width * 4];
    for (uint32_t x = 0; x < picture.width; ++x, pixel += 4) {
      // Straight alpha over white, rounded: c * a + 255 * (255 - a), over 255.
      unsigned alpha = pixel[3];
      for (int c = 2; c >= 0; --c) bitmap.push_back((uint8_t)((pixel[c] * alpha + 255 * (255 - alpha) + 127) / 255));
    }
    for (uint32_t pad = picture.width * 3; pad < stride; ++pad) bitmap.push_back(0);
  }
  return bitmap;
}

int ConvertWizardImage(const uint8_t *bytes, size_t size, const WizardImageBox &box, ByteBuffer *bitmap,
                       std::string *why) {
  bitmap->clear();
  PictureFacts facts;
  int result = ReadPictureFacts(bytes, size, &facts, why);
  if (result != kPictureOk) {
    if (result != kPictureNotAnImage) *why = std::string(PictureResultText(result)) + ": " + *why;
    return 1;
  }
  if (CheckWizardImageSize(box, facts.width, facts.height, why) != 0) return 1;
  Picture picture;
  result = DecodePicture(bytes, size, box.width * 3 / 2, box.height * 3 / 2, &picture, why);
  if (result != kPictureOk) {
    *why = std::string(PictureResultText(result)) + ": " + *why;
    return 1;
  }
  *bitmap = EncodeWizardBitmap(picture);
  return 0;
}

int ReadWizardImage(const std::string &path, const WizardImageBox &box, ByteBuffer *bitmap, std::string *message) {
  ByteBuffer bytes;
  bool tooLarge = false;
  int error = ReadSmallFile(path, kMaxImageFileBytes, &bytes, &tooLarge);
  std::string named = std::string(box.option) + " " + path + ": ";
  if (error) {
    *message = named + "cannot read the " + box.what + ": " + strerror(error);
    return 1;
  }
  if (tooLarge) {
    *message = named + "larger than 16 MiB, which no " + box.what + " needs: " + NaturalSizes(box);
    return 1;
  }
  std::string why;
  if (ConvertWizardImage(bytes.data(), bytes.size(), box, bitmap, &why) != 0) {
    *message = named + why;
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- the icon in the header

// Shrinks picture to width x height by averaging the area each target pixel covers, with
// the colours weighted by their alpha (so that transparent pixels lend no colour).
static Picture ShrinkPicture(const Picture &source, uint32_t width, uint32_t height) {
  Picture target;
  target.width = width;
  target.height = height;
  target.rgba.assign((size_t)width * height * 4, 0);
  double scaleX = (double)source.width / width, scaleY = (double)source.height / height;
  for (uint32_t ty = 0; ty < height; ++ty) {
    double top = ty * scaleY, bottom = (ty + 1) * scaleY;
    for (uint32_t tx = 0; tx < width; ++tx) {
      double left = tx * scaleX, right = (tx + 1) * scaleX;
      double sum[4] = {0, 0, 0, 0}, area = 0;
      for (uint32_t sy = (uint32_t)top; sy < source.height && sy < bottom; ++sy) {
        double wy = std::min(bottom, sy + 1.0) - std::max(top, (double)sy);
        for (uint32_t sx = (uint32_t)left; sx < source.width && sx < right; ++sx) {
          double weight = wy * (std::min(right, sx + 1.0) - std::max(left, (double)sx));
          const uint8_t *p = &source.rgba[((size_t)sy * source.width + sx) * 4];
          double alpha = p[3] * weight;
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * alpha;
          sum[3] += alpha;
          area += weight;
        }
      }
      uint8_t *out = &target.rgba[((size_t)ty * width + tx) * 4];
      if (sum[3] > 0)
        for (int c = 0; c < 3; ++c) out[c] = (uint8_t)std::min(255.0, floor(sum[c] / sum[3] + 0.5));
      out[3] = area > 0 ? (uint8_t)std::min(255.0, floor(sum[3] / area + 0.5)) : 0;
    }
  }
  return target;
}

// Which image of the icon to draw: see DrawIconHeader.
static size_t ChooseIconImage(const std::vector<PictureFacts> &facts) {
  size_t best = 0;
  auto side = [&](size_t i) { return std::max(facts[i].width, facts[i].height); };
  auto rank = [&](size_t i) {
    uint32_t s = side(i);
    // exact first, then larger ones (the smaller the better), then smaller ones (the larger the better)
    return s == kIconHeaderSide ? 0u : s > kIconHeaderSide ? 1u : 2u;
  };
  for (size_t i = 1; i < facts.size(); ++i) {
    uint32_t ri = rank(i), rb = rank(best);
    if (ri != rb) {
      if (ri < rb) best = i;
      continue;
    }
    uint32_t si = side(i), sb = side(best);
    if ((ri == 1 && si < sb) || (ri == 2 && si > sb) ||
        (si == sb && facts[i].bitsPerPixel > facts[best].bitsPerPixel))
      best = i;
  }
  return best;
}

int DrawIconHeader(const std::vector<IconImage> &images, ByteBuffer *bitmap, std::string *why) {
  bitmap->clear();
  if (images.empty()) {
    *why = "the icon holds no image";
    return 1;
  }
  // An image whose headers cannot be read is passed over, as the system passes it over
  // when it picks an icon size; the one chosen must decode.
  std::vector<PictureFacts> facts;
  std::vector<size_t> readable;
  std::string firstFault;
  for (size_t i = 0; i < images.size(); ++i) {
    PictureFacts imageFacts;
    std::string fault;
    int result = ReadIconImageFacts(images[i].data.data(), images[i].data.size(), &imageFacts, &fault);
    if (result == kPictureOk) {
      facts.push_back(imageFacts);
      readable.push_back(i);
    } else if (firstFault.empty()) {
      firstFault = "icon image " + std::to_string(i + 1) + ": " + PictureResultText(result) + ": " + fault;
    }
  }
  if (readable.empty()) {
    *why = firstFault;
    return 1;
  }
  size_t chosen = readable[ChooseIconImage(facts)];
  const IconImage &image = images[chosen];
  Picture picture;
  std::string fault;
  int result = DecodeIconImage(image.data.data(), image.data.size(), kMaxPictureSide, &picture, &fault);
  if (result != kPictureOk) {
    *why = "icon image " + std::to_string(chosen + 1) + ": " + PictureResultText(result) + ": " + fault;
    return 1;
  }
  uint32_t side = std::max(picture.width, picture.height);
  if (side > kIconHeaderSide) {
    uint32_t width = std::max<uint32_t>(1, (uint32_t)lround((double)picture.width * kIconHeaderSide / side));
    uint32_t height = std::max<uint32_t>(1, (uint32_t)lround((double)picture.height * kIconHeaderSide / side));
    picture = ShrinkPicture(picture, width, height);
  }
  // A transparent canvas of the box's size with the icon in its middle; the bitmap lays
  // it on white like any header image.
  Picture header;
  header.width = kHeaderImageBox.width;
  header.height = kHeaderImageBox.height;
  header.rgba.assign((size_t)header.width * header.height * 4, 0);
  uint32_t left = (header.width - picture.width) / 2, top = (header.height - picture.height) / 2;
  for (uint32_t y = 0; y < picture.height; ++y)
    std::copy_n(&picture.rgba[(size_t)y * picture.width * 4], (size_t)picture.width * 4,
                &header.rgba[((size_t)(top + y) * header.width + left) * 4]);
  *bitmap = EncodeWizardBitmap(header);
  return 0;
}

// fuzz_picture.cpp: qvpack's picture readers (BMP and PNG files, .ico images) over
// arbitrary bytes, against what a result must be: a decoded picture has the size its
// headers gave and no more than the limit asked for, a refusal leaves no pixels and says
// why, and the headers alone refuse what the decoder refuses for them.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "images/picturedecode.h"

namespace {

enum { kLimit = 512 };

void CheckResult(int result, int factsResult, const PictureFacts &facts, const Picture &picture,
                 const std::string &why) {
  if (result < kPictureOk || result > kPictureNoMemory) abort();
  if (factsResult != kPictureOk && result != factsResult) abort();
  if (result != kPictureOk) {
    if (!picture.rgba.empty() || why.empty()) abort();
    return;
  }
  if (factsResult != kPictureOk || facts.width != picture.width || facts.height != picture.height) abort();
  if (picture.width == 0 || picture.height == 0 || picture.width > kLimit || picture.height > kLimit) abort();
  if (picture.rgba.size() != (size_t)picture.width * picture.height * 4) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Exactly the input in a buffer of its own, so that a read past it is caught.
  std::vector<uint8_t> bytes(data, data + size);
  PictureFacts facts;
  Picture picture;
  std::string factsWhy, why;
  int factsResult = ReadPictureFacts(bytes.data(), bytes.size(), &facts, &factsWhy);
  CheckResult(DecodePicture(bytes.data(), bytes.size(), kLimit, kLimit, &picture, &why), factsResult, facts, picture,
              why);
  why.clear();
  factsResult = ReadIconImageFacts(bytes.data(), bytes.size(), &facts, &factsWhy);
  CheckResult(DecodeIconImage(bytes.data(), bytes.size(), kLimit, &picture, &why), factsResult, facts, picture, why);
  return 0;
}

// textcodec.cpp: strict UTF-8 decoding, UTF-16 encoding, and the reverse.
#include "texts/textcodec.h"

#include "controltext.h"
#include <stdint.h>
#include <stdio.h>

#include "lettercase.h"

// Converts between UTF-8 and UTF-16 and makes text fit for messages. Decoding is all or nothing,
// while encoding always yields text, with a replacement for a lone surrogate. ShowableUtf8 builds
// on both directions: it decodes, has ShowableText escape the controls and encodes again, or falls
// back to escaping bytes when decoding fails. ShowableLines runs it on each line, and
// QuoteEntryName adds the quotes around an escaped name.
bool Utf8ToUtf16(const std::string &text, std::u16string *out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    uint8_t lead = (uint8_t)text[i];
    uint32_t point = 0;
    size_t extra = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      point = lead & 0x1F, extra = 1, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      point = lead & 0x0F, extra = 2, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      point = lead & 0x07, extra = 3, least = 0x10000;
    } else {
      out->clear();
      return false;
    }
    // Since i is below text.size(), the subtraction cannot wrap. A sequence cut off by the end of
    // the text stops here, so the loop below reads no byte beyond it.
    if (text.size() - i - 1 < extra) {
      out->clear();
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t next = (uint8_t)text[i + k];
      if ((next & 0xC0) != 0x80) {
        out->clear();
        return false;
      }
      point = (point << 6) | (next & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 gives 0, below its least of 0x800; ED
    // A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      out->clear();
      return false;
    }
    if (point >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits, 0x3D, make 0xD83D and its lower ten,
      // 0x200, make 0xDE00.
      point -= 0x10000;
      out->push_back((char16_t)(0xD800 + (point >> 10)));
      out->push_back((char16_t)(0xDC00 + (point & 0x3FF)));
    } else {
      out->push_back((char16_t)point);
    }
    i += 1 + extra;
  }
  return true;
}

static void AppendUtf8(uint32_t point, std::string *out) {
  if (point < 0x80) {
    out->push_back((char)point);
  } else if (point < 0x800) {
    out->push_back((char)(0xC0 | (point >> 6)));
    out->push_back((char)(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out->push_back((char)(0xE0 | (point >> 12)));
    out->push_back((char)(0x80 | ((point >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (point & 0x3F)));
  } else {
    out->push_back((char)(0xF0 | (point >> 18)));
    out->push_back((char)(0x80 | ((point >> 12) & 0x3F)));
    out->push_back((char)(0x80 | ((point >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (point & 0x3F)));
  }
}

std::string Utf16ToUtf8(const std::u16string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u), &out);
      // The low half is used up with its high half; read again, it would come out as a second,
      // unpaired character.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

std::u16string FoldAsciiCase(const std::u16string &text) {
  std::u16string folded(text);
  for (char16_t &unit : folded)
    if (unit >= u'a' && unit <= u'z') unit = (char16_t)(unit - u'a' + u'A');
  return folded;
}

std::u16string FoldNameCase(const std::u16string &text) {
  std::u16string folded(text);
  // An empty string is fine: folded[0] is then its terminator, and the length passed is 0.
  UpcaseName(&folded[0], folded.size());
  return folded;
}

std::u16string ShowableText(const std::u16string &text) {
  std::u16string shown;
  for (char16_t unit : text) {
    if (IsLineOrDirectionControl(unit)) {
      char16_t escape[kControlEscapeUnits];
      WriteControlEscape(unit, escape);
      shown.append(escape, kControlEscapeUnits);
    } else {
      shown.push_back(unit);
    }
  }
  return shown;
}

std::string ShowableUtf8(const std::string &text) {
  std::u16string wide;
  // Bytes that are no UTF-8 are shown as bytes are: each one escaped.
  if (!Utf8ToUtf16(text, &wide)) {
    std::string out;
    for (unsigned char byte : text) {
      if (byte >= 0x20 && byte < 0x7F) {
        out.push_back((char)byte);
      } else {
        char escape[8];
        snprintf(escape, sizeof escape, "<%02X>", byte);
        out += escape;
      }
    }
    return out;
  }
  return Utf16ToUtf8(ShowableText(wide));
}

std::string ShowableLines(const std::string &text) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    // Each line is decoded by itself, so bytes that are no UTF-8 in one line leave the others
    // readable. No byte of a longer UTF-8 sequence equals LF, so the split cuts no character.
    out += ShowableUtf8(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

std::string QuoteEntryName(const std::u16string &name) {
  std::string out = "\"";
  std::u16string shown = ShowableText(name);
  size_t start = 0;
  // Runs one step past the last unit, so that the piece behind the last quote is written too.
  for (size_t at = 0; at <= shown.size(); ++at) {
    if (at < shown.size() && shown[at] != u'"') continue;
    out += Utf16ToUtf8(shown.substr(start, at - start));
    if (at < shown.size()) out += "\\x22";
    start = at + 1;
  }
  return out + "\"";
}

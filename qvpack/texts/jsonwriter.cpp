// jsonwriter.cpp: JSON strings.
#include "texts/jsonwriter.h"

#include <stdio.h>

#include "texts/textcodec.h"

std::string JsonString(const std::u16string &text) { return JsonString(Utf16ToUtf8(text)); }

std::string JsonString(const std::string &text) {
  std::u16string wide;
  const std::string *source = &text;
  std::string mended;
  if (!Utf8ToUtf16(text, &wide)) {
    // Not UTF-8: each byte that is not plain ASCII becomes U+FFFD.
    for (unsigned char c : text) mended += c < 0x80 ? std::string(1, (char)c) : std::string("\xEF\xBF\xBD");
    source = &mended;
  }
  std::string out = "\"";
  for (unsigned char c : *source) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else out += (char)c;
  }
  return out + "\"";
}

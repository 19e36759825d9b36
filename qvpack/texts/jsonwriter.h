// jsonwriter.h: the JSON qvpack prints for pipelines (inspect --json, verify --json):
// strings escaped as RFC 8259 asks, numbers as they are, nothing else.
#pragma once

#include <stdint.h>

#include <string>

// "text" with its quotes; text is UTF-8 and passes through, but for the quote, the
// backslash and control characters. Bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string &text);
std::string JsonString(const std::u16string &text);
inline std::string JsonNumber(uint64_t value) { return std::to_string(value); }
inline const char *JsonBool(bool value) { return value ? "true" : "false"; }

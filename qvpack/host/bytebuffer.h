// bytebuffer.h: little-endian stores and appends for the structures qvpack writes
// (resource tables, version blocks, PE headers). Reads come from packageformat.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> ByteBuffer;

inline void StoreLe16(uint8_t *bytes, uint16_t value) {
  bytes[0] = (uint8_t)value;
  bytes[1] = (uint8_t)(value >> 8);
}

inline void StoreLe32(uint8_t *bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = (uint8_t)(value >> (8 * i));
}

inline void AppendLe16(ByteBuffer *buffer, uint16_t value) {
  buffer->push_back((uint8_t)value);
  buffer->push_back((uint8_t)(value >> 8));
}

inline void AppendLe32(ByteBuffer *buffer, uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer->push_back((uint8_t)(value >> (8 * i)));
}

inline void AppendUtf16(ByteBuffer *buffer, const std::u16string &text) {
  for (char16_t unit : text) AppendLe16(buffer, (uint16_t)unit);
}

// Zero bytes up to the next multiple of alignment (a power of two).
inline void PadTo(ByteBuffer *buffer, size_t alignment) {
  while (buffer->size() % alignment != 0) buffer->push_back(0);
}

inline uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

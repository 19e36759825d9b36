// text.cpp: growable UTF-16 texts.
#include "text.h"

#include <stdlib.h>
#include <string.h>

// Builds zero-terminated UTF-16 texts on the heap. Strings and single units both go through
// TextAppend, which has TextReserve make room and then copies what fits. TextInit must come before
// any other call, because realloc and free need data to be null or a heap block. Once cut is set,
// later appends leave it set; TextClear, TextFree or TextInit resets it.
void TextInit(Text *text) {
  text->data = nullptr;
  text->length = 0;
  text->capacity = 0;
  text->cut = false;
}

void TextFree(Text *text) {
  free(text->data);
  TextInit(text);
}

// Keeps the allocated block, so that a text can be refilled without a new allocation.
void TextClear(Text *text) {
  text->length = 0;
  text->cut = false;
  if (text->data != nullptr) text->data[0] = 0;
}

// Makes room for count more units and the terminator; grows by half again each time so
// that building a text unit by unit stays linear.
static bool TextReserve(Text *text, int count) {
  int needed = text->length + count + 1;
  if (needed <= text->capacity) return true;
  int capacity = text->capacity < 64 ? 64 : text->capacity + text->capacity / 2;
  if (capacity < needed) capacity = needed;
  if (capacity > kMaxTextUnits + 1) capacity = kMaxTextUnits + 1;
  if (capacity < needed) return false;
  TextUnit *data = (TextUnit *)realloc(text->data, (size_t)capacity * sizeof(TextUnit));
  if (data == nullptr) return false;
  text->data = data;
  text->capacity = capacity;
  return true;
}

bool TextAppend(Text *text, const TextUnit *units, int count) {
  if (count <= 0) {
    if (text->data == nullptr && TextReserve(text, 0)) text->data[0] = 0;
    return true;
  }
  int room = kMaxTextUnits - text->length;
  int taken = count < room ? count : room;
  while (taken > 0 && !TextReserve(text, taken)) taken /= 2; // short of memory: keep what fits
  if (taken > 0) {
    memcpy(text->data + text->length, units, (size_t)taken * sizeof(TextUnit));
    text->length += taken;
    text->data[text->length] = 0;
  }
  if (taken < count) text->cut = true;
  return taken == count;
}

bool TextAppendString(Text *text, const TextUnit *string) {
  return TextAppend(text, string, StringLength(string));
}

bool TextAppendUnit(Text *text, TextUnit unit) { return TextAppend(text, &unit, 1); }

const TextUnit *TextString(const Text *text) { return text->data != nullptr ? text->data : TEXT_UNITS(""); }

int StringLength(const TextUnit *string) {
  if (string == nullptr) return 0;
  int length = 0;
  while (string[length] != 0) length++;
  return length;
}

TextUnit *CopyUnits(const TextUnit *units, int count) {
  TextUnit *copy = (TextUnit *)malloc(((size_t)count + 1) * sizeof(TextUnit));
  if (copy == nullptr) return nullptr;
  if (count > 0) memcpy(copy, units, (size_t)count * sizeof(TextUnit));
  copy[count] = 0;
  return copy;
}

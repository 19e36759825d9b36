// textmap.h: a hash table from text keys to text values, for the variables and for the
// entries of a language.
#pragma once

#include "text.h"

struct TextMapSlot {
  TextUnit *key;   // null: the slot is free
  TextUnit *value;
  unsigned hash;
};

// Open addressing with linear probing; the table is never more than half full. Entries
// are only added or replaced, never removed, so no tombstones are needed.
struct TextMap {
  TextMapSlot *slots;
  int capacity; // a power of two, or 0
  int count;
  bool foldCase; // keys compare with A to Z equal to a to z
};

void TextMapInit(TextMap *map, bool foldCase);
void TextMapFree(TextMap *map);
// Stores value under key. With replace false an existing entry is kept. Returns false
// when memory runs out; the map is then unchanged.
bool TextMapPut(TextMap *map, const TextUnit *key, int keyLength, const TextUnit *value,
                int valueLength, bool replace);
// The value stored under key, or null.
const TextUnit *TextMapGet(const TextMap *map, const TextUnit *key, int keyLength);

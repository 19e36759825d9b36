// textmap.cpp: a hash table from text keys to text values.
#include "textmap.h"

#include <stdlib.h>

#include "text.h"

static unsigned HashKey(const TextUnit *key, int length, bool foldCase) {
  unsigned hash = 2166136261u; // FNV-1a over the 16-bit units
  for (int i = 0; i < length; i++) {
    hash ^= (unsigned)(foldCase ? FoldAsciiCase(key[i]) : key[i]);
    hash *= 16777619u;
  }
  return hash;
}

static bool SameKey(const TextUnit *stored, const TextUnit *key, int length, bool foldCase) {
  for (int i = 0; i < length; i++) {
    TextUnit a = stored[i], b = key[i];
    if (a == 0) return false;
    if (foldCase ? FoldAsciiCase(a) != FoldAsciiCase(b) : a != b) return false;
  }
  return stored[length] == 0;
}

static int FindSlot(const TextMap *map, const TextUnit *key, int length, unsigned hash) {
  int mask = map->capacity - 1;
  int index = (int)(hash & (unsigned)mask);
  while (map->slots[index].key != nullptr) {
    const TextMapSlot &slot = map->slots[index];
    if (slot.hash == hash && SameKey(slot.key, key, length, map->foldCase)) return index;
    index = (index + 1) & mask;
  }
  return index;
}

void TextMapInit(TextMap *map, bool foldCase) {
  map->slots = nullptr;
  map->capacity = 0;
  map->count = 0;
  map->foldCase = foldCase;
}

void TextMapFree(TextMap *map) {
  for (int i = 0; i < map->capacity; i++) {
    free(map->slots[i].key);
    free(map->slots[i].value);
  }
  free(map->slots);
  TextMapInit(map, map->foldCase);
}

static bool Grow(TextMap *map) {
  int capacity = map->capacity == 0 ? 64 : map->capacity * 2;
  TextMapSlot *slots = (TextMapSlot *)calloc((size_t)capacity, sizeof(TextMapSlot));
  if (slots == nullptr) return false;
  TextMap grown = {slots, capacity, map->count, map->foldCase};
  for (int i = 0; i < map->capacity; i++) {
    const TextMapSlot &slot = map->slots[i];
    if (slot.key == nullptr) continue;
    // The key and value pointers move to the new table, so only the old slot array is freed below.
    slots[FindSlot(&grown, slot.key, StringLength(slot.key), slot.hash)] = slot;
  }
  free(map->slots);
  *map = grown;
  return true;
}

bool TextMapPut(TextMap *map, const TextUnit *key, int keyLength, const TextUnit *value,
                int valueLength, bool replace) {
  if ((map->count + 1) * 2 > map->capacity && !Grow(map)) return false;
  unsigned hash = HashKey(key, keyLength, map->foldCase);
  TextMapSlot &slot = map->slots[FindSlot(map, key, keyLength, hash)];
  if (slot.key != nullptr && !replace) return true;
  TextUnit *copy = CopyUnits(value, valueLength);
  if (copy == nullptr) return false;
  if (slot.key == nullptr) {
    slot.key = CopyUnits(key, keyLength);
    if (slot.key == nullptr) {
      free(copy);
      return false;
    }
    slot.hash = hash;
    map->count++;
  } else {
    free(slot.value);
  }
  slot.value = copy;
  return true;
}

const TextUnit *TextMapGet(const TextMap *map, const TextUnit *key, int keyLength) {
  if (map->capacity == 0) return nullptr;
  unsigned hash = HashKey(key, keyLength, map->foldCase);
  const TextMapSlot &slot = map->slots[FindSlot(map, key, keyLength, hash)];
  return slot.key != nullptr ? slot.value : nullptr;
}

// resourcetree.h: the resource section of a PE image as a flat list of resources, read
// from the three-level directory (type, name, language) and written back as one.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/bytebuffer.h"

enum {
  kResourceTypeIcon = 3,
  kResourceTypeString = 6,
  kResourceTypeGroupIcon = 14,
  kResourceTypeVersion = 16,
  kResourceTypeManifest = 24
};

// A type or a name: an integer id, or a string (stored in upper case by resource compilers,
// and looked up in upper case by FindResource).
struct ResourceKey {
  bool isText;
  uint16_t id;
  std::u16string text;
};

struct ResourceItem {
  ResourceKey type;
  ResourceKey name;
  uint16_t language;
  uint32_t codePage;
  ByteBuffer data;
};

ResourceKey ResourceId(uint16_t id);
ResourceKey ResourceText(const std::u16string &text);
bool SameResourceKey(const ResourceKey &a, const ResourceKey &b);

// Reads the resource directory at the start of section (sectionSize bytes, mapped at
// sectionRva). Every offset and size is checked: a tree that points outside the section,
// loops, has other than three levels, or repeats a resource is refused with *message.
int ParseResourceSection(const uint8_t *section, size_t sectionSize, uint32_t sectionRva,
                         std::vector<ResourceItem> *items, std::string *message);

// Lays out a resource section for sectionRva: the directory tables (string keys first,
// sorted by their UTF-16 units, then ids in ascending order, as the loader's binary
// search expects), the key strings, the data entries, then each resource's data at a
// multiple of 8. The result is deterministic: the same items give the same bytes.
ByteBuffer BuildResourceSection(const std::vector<ResourceItem> &items, uint32_t sectionRva);

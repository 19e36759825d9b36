// resourcetree.cpp: reading and writing the resource directory of a PE image.
#include "pe/resourcetree.h"

#include <algorithm>
#include <map>

#include "packageformat.h"

enum {
  kDirectoryHeaderSize = 16,
  kDirectoryEntrySize = 8,
  kDataEntrySize = 16,
  kEntryIsDirectory = 0x80000000u,
  kEntryHasTextKey = 0x80000000u,
  kResourceLevels = 3,
  kMaxResourceItems = 4096, // a stub holds a few dozen; a tree that names more is damaged
  kMaxDirectoryEntries = 3 * kMaxResourceItems,
  kResourceDataAlignment = 8
};

ResourceKey ResourceId(uint16_t id) { return ResourceKey{false, id, std::u16string()}; }

ResourceKey ResourceText(const std::u16string &text) { return ResourceKey{true, 0, text}; }

bool SameResourceKey(const ResourceKey &a, const ResourceKey &b) {
  return a.isText == b.isText && (a.isText ? a.text == b.text : a.id == b.id);
}

// Text keys before ids, text keys by their units, ids ascending.
static bool KeyLess(const ResourceKey &a, const ResourceKey &b) {
  if (a.isText != b.isText) return a.isText;
  return a.isText ? a.text < b.text : a.id < b.id;
}

struct TreeReader {
  const uint8_t *section;
  size_t size;
  uint32_t rva;
  std::vector<ResourceItem> *items;
  std::string *message;
  size_t entriesRead;
};

static int Refuse(TreeReader *reader, const std::string &why) {
  *reader->message = "damaged resource section: " + why;
  return 1;
}

static int ReadKey(TreeReader *reader, uint32_t field, ResourceKey *key) {
  if (!(field & kEntryHasTextKey)) {
    if (field > 0xFFFF) return Refuse(reader, "an id above 65535");
    *key = ResourceId((uint16_t)field);
    return 0;
  }
  size_t offset = field & ~kEntryHasTextKey;
  if (offset > reader->size || reader->size - offset < 2) return Refuse(reader, "a name outside the section");
  size_t length = ReadLe16(reader->section + offset);
  if ((reader->size - offset - 2) / 2 < length) return Refuse(reader, "a name running past the section");
  std::u16string text;
  for (size_t i = 0; i < length; ++i) text.push_back((char16_t)ReadLe16(reader->section + offset + 2 + 2 * i));
  *key = ResourceText(text);
  return 0;
}

static int ReadDataEntry(TreeReader *reader, size_t offset, ResourceItem *item) {
  if (offset > reader->size || reader->size - offset < kDataEntrySize) return Refuse(reader, "a data entry outside the section");
  uint32_t dataRva = ReadLe32(reader->section + offset);
  uint32_t dataSize = ReadLe32(reader->section + offset + 4);
  if (dataRva < reader->rva || dataRva - reader->rva > reader->size || reader->size - (dataRva - reader->rva) < dataSize)
    return Refuse(reader, "resource data outside the section");
  const uint8_t *data = reader->section + (dataRva - reader->rva);
  item->data.assign(data, data + dataSize);
  item->codePage = ReadLe32(reader->section + offset + 8);
  return 0;
}

// Reads the directory table at offset, level 0 (types) to 2 (languages).
static int ReadDirectory(TreeReader *reader, size_t offset, int level, ResourceItem *path) {
  if (offset > reader->size || reader->size - offset < kDirectoryHeaderSize) return Refuse(reader, "a directory outside the section");
  const uint8_t *table = reader->section + offset;
  size_t count = (size_t)ReadLe16(table + 12) + ReadLe16(table + 14);
  if ((reader->size - offset - kDirectoryHeaderSize) / kDirectoryEntrySize < count)
    return Refuse(reader, "a directory running past the section");
  // Tables may be shared (a damaged tree can point many entries at one big table), so the
  // entries read are counted over the whole walk.
  if (count > kMaxDirectoryEntries - reader->entriesRead) return Refuse(reader, "too many directory entries");
  reader->entriesRead += count;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *entry = table + kDirectoryHeaderSize + i * kDirectoryEntrySize;
    ResourceKey key;
    if (ReadKey(reader, ReadLe32(entry), &key) != 0) return 1;
    uint32_t target = ReadLe32(entry + 4);
    bool isDirectory = (target & kEntryIsDirectory) != 0;
    if (isDirectory != (level < (int)kResourceLevels - 1)) return Refuse(reader, "other than three directory levels");
    if (level == 0) path->type = key;
    if (level == 1) path->name = key;
    if (level == 2) {
      if (key.isText) return Refuse(reader, "a language given as a name");
      if (reader->items->size() >= kMaxResourceItems) return Refuse(reader, "too many resources");
      ResourceItem item = *path;
      item.language = key.id;
      if (ReadDataEntry(reader, target, &item) != 0) return 1;
      for (const ResourceItem &seen : *reader->items)
        if (SameResourceKey(seen.type, item.type) && SameResourceKey(seen.name, item.name) && seen.language == item.language)
          return Refuse(reader, "a resource listed twice");
      reader->items->push_back(item);
      continue;
    }
    size_t child = target & ~kEntryIsDirectory;
    if (ReadDirectory(reader, child, level + 1, path) != 0) return 1;
  }
  return 0;
}

int ParseResourceSection(const uint8_t *section, size_t sectionSize, uint32_t sectionRva,
                         std::vector<ResourceItem> *items, std::string *message) {
  items->clear();
  TreeReader reader{section, sectionSize, sectionRva, items, message, 0};
  ResourceItem path{ResourceId(0), ResourceId(0), 0, 0, ByteBuffer()};
  int failed = ReadDirectory(&reader, 0, 0, &path);
  if (failed) items->clear();
  return failed;
}

// The sorted resources grouped as the directory tables will list them.
struct NameGroup {
  ResourceKey name;
  std::vector<size_t> positions; // in sorted order, one per language
  size_t tableOffset;
};

struct TypeGroup {
  ResourceKey type;
  std::vector<NameGroup> names;
  size_t tableOffset;
};

static void AppendDirectoryHeader(ByteBuffer *out, size_t named, size_t ids) {
  AppendLe32(out, 0); // characteristics
  AppendLe32(out, 0); // time stamp: none, so that the same resources give the same bytes
  AppendLe16(out, 0);
  AppendLe16(out, 0);
  AppendLe16(out, (uint16_t)named);
  AppendLe16(out, (uint16_t)ids);
}

static size_t TextKeyCount(const std::vector<ResourceKey> &keys) {
  size_t named = 0;
  for (const ResourceKey &key : keys)
    if (key.isText) ++named;
  return named;
}

static uint32_t KeyField(const ResourceKey &key, std::map<std::u16string, size_t> &textOffsets) {
  return key.isText ? (uint32_t)(kEntryHasTextKey | textOffsets[key.text]) : key.id;
}

ByteBuffer BuildResourceSection(const std::vector<ResourceItem> &input, uint32_t sectionRva) {
  std::vector<const ResourceItem *> sorted;
  for (const ResourceItem &item : input) sorted.push_back(&item);
  std::stable_sort(sorted.begin(), sorted.end(), [](const ResourceItem *x, const ResourceItem *y) {
    if (!SameResourceKey(x->type, y->type)) return KeyLess(x->type, y->type);
    if (!SameResourceKey(x->name, y->name)) return KeyLess(x->name, y->name);
    return x->language < y->language;
  });
  std::vector<TypeGroup> types;
  for (size_t k = 0; k < sorted.size(); ++k) {
    if (types.empty() || !SameResourceKey(types.back().type, sorted[k]->type))
      types.push_back(TypeGroup{sorted[k]->type, {}, 0});
    std::vector<NameGroup> &names = types.back().names;
    if (names.empty() || !SameResourceKey(names.back().name, sorted[k]->name))
      names.push_back(NameGroup{sorted[k]->name, {}, 0});
    names.back().positions.push_back(k);
  }

  // Tables breadth first: the root, every type's table, every name's table.
  size_t offset = kDirectoryHeaderSize + kDirectoryEntrySize * types.size();
  for (TypeGroup &type : types) {
    type.tableOffset = offset;
    offset += kDirectoryHeaderSize + kDirectoryEntrySize * type.names.size();
  }
  for (TypeGroup &type : types)
    for (NameGroup &name : type.names) {
      name.tableOffset = offset;
      offset += kDirectoryHeaderSize + kDirectoryEntrySize * name.positions.size();
    }
  // Key strings, each once, in the order they are first met.
  std::map<std::u16string, size_t> textOffsets;
  std::vector<std::u16string> texts;
  auto placeText = [&](const ResourceKey &key) {
    if (!key.isText || textOffsets.count(key.text)) return;
    textOffsets[key.text] = offset;
    texts.push_back(key.text);
    offset += 2 + 2 * key.text.size();
  };
  for (const TypeGroup &type : types) placeText(type.type);
  for (const TypeGroup &type : types)
    for (const NameGroup &name : type.names) placeText(name.name);
  offset = AlignUp(offset, 4);
  size_t dataEntries = offset;
  offset += kDataEntrySize * sorted.size();
  std::vector<size_t> dataOffsets;
  for (const ResourceItem *item : sorted) {
    offset = AlignUp(offset, kResourceDataAlignment);
    dataOffsets.push_back(offset);
    offset += item->data.size();
  }

  ByteBuffer out;
  out.reserve(offset);
  std::vector<ResourceKey> keys;
  for (const TypeGroup &type : types) keys.push_back(type.type);
  AppendDirectoryHeader(&out, TextKeyCount(keys), keys.size() - TextKeyCount(keys));
  for (const TypeGroup &type : types) {
    AppendLe32(&out, KeyField(type.type, textOffsets));
    AppendLe32(&out, (uint32_t)(kEntryIsDirectory | type.tableOffset));
  }
  for (const TypeGroup &type : types) {
    keys.clear();
    for (const NameGroup &name : type.names) keys.push_back(name.name);
    AppendDirectoryHeader(&out, TextKeyCount(keys), keys.size() - TextKeyCount(keys));
    for (const NameGroup &name : type.names) {
      AppendLe32(&out, KeyField(name.name, textOffsets));
      AppendLe32(&out, (uint32_t)(kEntryIsDirectory | name.tableOffset));
    }
  }
  for (const TypeGroup &type : types)
    for (const NameGroup &name : type.names) {
      AppendDirectoryHeader(&out, 0, name.positions.size());
      for (size_t k : name.positions) {
        AppendLe32(&out, sorted[k]->language);
        AppendLe32(&out, (uint32_t)(dataEntries + kDataEntrySize * k));
      }
    }
  for (const std::u16string &text : texts) {
    AppendLe16(&out, (uint16_t)text.size());
    AppendUtf16(&out, text);
  }
  PadTo(&out, 4);
  for (size_t k = 0; k < sorted.size(); ++k) {
    AppendLe32(&out, (uint32_t)(sectionRva + dataOffsets[k]));
    AppendLe32(&out, (uint32_t)sorted[k]->data.size());
    AppendLe32(&out, sorted[k]->codePage);
    AppendLe32(&out, 0);
  }
  for (const ResourceItem *item : sorted) {
    PadTo(&out, kResourceDataAlignment);
    out.insert(out.end(), item->data.begin(), item->data.end());
  }
  return out;
}

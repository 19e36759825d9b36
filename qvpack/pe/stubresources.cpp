// stubresources.cpp: the package's own resources in the stub image.
#include "pe/stubresources.h"

#include <algorithm>

#include "packageformat.h"
#include "pe/peimage.h"
#include "pe/resourcecontent.h"
#include "pe/resourcetree.h"
#include "texts/textcodec.h"

static const char16_t kMainIconName[] = u"MAINICON";
enum {
  kTitleBlock = 1, // string ids 0 to 15
  kEnglishUs = 1033,
  kManifestId = 1, // CREATEPROCESS_MANIFEST_RESOURCE_ID
  kVersionId = 1   // VS_VERSION_INFO
};

static bool IsResource(const ResourceItem &item, uint16_t type, const ResourceKey &name) {
  return !item.type.isText && item.type.id == type && SameResourceKey(item.name, name);
}

static int LoadResources(const ByteBuffer &image, uint32_t *rva, std::vector<ResourceItem> *items,
                         std::string *message) {
  PeHeaders headers;
  size_t index = 0;
  ByteBuffer section;
  if (ReadPeHeaders(image.data(), image.size(), &headers, message) != 0) return 1;
  if (FindResourceSection(image, headers, &index, &section, message) != 0) return 1;
  *rva = headers.sections[index].virtualAddress;
  return ParseResourceSection(section.data(), section.size(), *rva, items, message);
}

static int RewriteStrings(std::vector<ResourceItem> *items, const StubIdentity &identity, std::string *message) {
  bool english = false;
  for (ResourceItem &item : *items) {
    if (!IsResource(item, kResourceTypeString, ResourceId(kTitleBlock))) continue;
    std::u16string strings[kStringBlockSize];
    if (ParseStringBlock(item.data, strings) != 0) {
      *message = "the stub's string table is damaged";
      return 1;
    }
    strings[kStringTitle] = identity.title;
    strings[kStringDestinationFolder] = identity.destinationFolder;
    strings[kStringLaunchTarget] = identity.launchTarget;
    strings[kStringLaunchArguments] = identity.launchArguments;
    strings[kStringSilentLaunchArguments] = identity.silentLaunchArguments;
    strings[kStringWait] = identity.wait ? u"1" : u"";
    strings[kStringTemporary] = identity.temporary ? u"1" : u"";
    std::string version = identity.versionText;
    strings[kStringVersion] = std::u16string(version.begin(), version.end());
    item.data = BuildStringBlock(strings);
    if (item.language == kEnglishUs) english = true;
  }
  if (!english) {
    *message = "the stub has no string table for ids 0 to 15 in language 1033";
    return 1;
  }
  return 0;
}

static int RewriteManifest(std::vector<ResourceItem> *items, const StubIdentity &identity, std::string *message) {
  bool found = false;
  for (ResourceItem &item : *items) {
    if (!IsResource(item, kResourceTypeManifest, ResourceId(kManifestId))) continue;
    if (SetManifestVersion(&item.data, identity.versionText, message) != 0) return 1;
    if (!identity.executionLevel.empty() &&
        SetManifestExecutionLevel(&item.data, identity.executionLevel, message) != 0)
      return 1;
    found = true;
  }
  if (!found) *message = "the stub has no application manifest";
  return found ? 0 : 1;
}

static void RewriteVersion(std::vector<ResourceItem> *items, const StubIdentity &identity) {
  VersionFacts facts;
  std::copy(identity.version, identity.version + 4, facts.version);
  facts.versionText.assign(identity.versionText.begin(), identity.versionText.end());
  facts.title = identity.title;
  facts.maker = identity.maker;
  facts.internalName = identity.internalName;
  facts.fileName = identity.fileName;
  ByteBuffer block = BuildVersionBlock(facts);
  bool found = false;
  for (ResourceItem &item : *items)
    if (IsResource(item, kResourceTypeVersion, ResourceId(kVersionId))) {
      item.data = block;
      found = true;
    }
  if (!found) items->push_back(ResourceItem{ResourceId(kResourceTypeVersion), ResourceId(kVersionId), 0, 0, block});
}

// The new images replace those only MAINICON used; ids shared with another group stay.
static int RewriteIcon(std::vector<ResourceItem> *items, const StubIdentity &identity, std::string *message) {
  const ResourceKey mainIcon = ResourceText(kMainIconName);
  std::vector<uint16_t> oldIds, keptIds;
  uint16_t language = 0;
  bool found = false;
  for (const ResourceItem &item : *items) {
    if (item.type.isText || item.type.id != kResourceTypeGroupIcon) continue;
    std::vector<uint16_t> ids;
    if (ReadIconGroupIds(item.data, &ids) != 0) {
      *message = "the stub has a damaged icon group";
      return 1;
    }
    if (SameResourceKey(item.name, mainIcon)) {
      oldIds.insert(oldIds.end(), ids.begin(), ids.end());
      language = item.language;
      found = true;
    } else {
      keptIds.insert(keptIds.end(), ids.begin(), ids.end());
    }
  }
  if (!found) {
    *message = "the stub has no icon group MAINICON";
    return 1;
  }
  auto drop = [&](const ResourceItem &item) {
    if (IsResource(item, kResourceTypeGroupIcon, mainIcon)) return true;
    if (item.type.isText || item.type.id != kResourceTypeIcon || item.name.isText) return false;
    return std::find(oldIds.begin(), oldIds.end(), item.name.id) != oldIds.end() &&
           std::find(keptIds.begin(), keptIds.end(), item.name.id) == keptIds.end();
  };
  items->erase(std::remove_if(items->begin(), items->end(), drop), items->end());

  // The images take the lowest run of free ids from 1 up.
  uint16_t first = 1;
  for (;;) {
    bool clash = false;
    for (const ResourceItem &item : *items)
      if (!item.type.isText && item.type.id == kResourceTypeIcon && !item.name.isText && item.name.id >= first &&
          item.name.id < first + identity.icon.size())
        clash = true;
    if (!clash) break;
    if (first + identity.icon.size() >= 0xFFFF) {
      *message = "the stub has no room for more icon images";
      return 1;
    }
    ++first;
  }
  for (size_t i = 0; i < identity.icon.size(); ++i)
    items->push_back(ResourceItem{ResourceId(kResourceTypeIcon), ResourceId((uint16_t)(first + i)), language, 0,
                                  identity.icon[i].data});
  items->push_back(ResourceItem{ResourceId(kResourceTypeGroupIcon), mainIcon, language, 0,
                                BuildIconGroup(identity.icon, first)});
  return 0;
}

int RewriteStubResources(ByteBuffer *image, const StubIdentity &identity, std::string *message) {
  uint32_t rva = 0;
  std::vector<ResourceItem> items;
  if (LoadResources(*image, &rva, &items, message) != 0) return 1;
  if (RewriteStrings(&items, identity, message) != 0) return 1;
  if (RewriteManifest(&items, identity, message) != 0) return 1;
  RewriteVersion(&items, identity);
  if (identity.replaceIcon && RewriteIcon(&items, identity, message) != 0) return 1;
  ByteBuffer rewritten(*image);
  if (ReplaceResourceSection(&rewritten, BuildResourceSection(items, rva), message) != 0) return 1;
  image->swap(rewritten);
  return 0;
}

// CompanyName in the version block: the string node whose key it is, its value behind
// the key's terminator and the padding to four bytes.
static std::u16string FindCompanyName(const ByteBuffer &block) {
  static const char16_t kKey[] = u"CompanyName";
  const size_t keyBytes = sizeof kKey; // with the terminator
  for (size_t at = 6; at + keyBytes <= block.size(); at += 2) {
    bool same = true;
    for (size_t i = 0; i < keyBytes / 2 && same; ++i)
      same = (char16_t)(block[at + 2 * i] | block[at + 2 * i + 1] << 8) == kKey[i];
    if (!same) continue;
    size_t valueUnits = block[at - 4] | block[at - 3] << 8;
    size_t value = (at + keyBytes + 3) & ~(size_t)3;
    std::u16string text;
    for (size_t i = 0; i < valueUnits && value + 2 * i + 1 < block.size(); ++i) {
      char16_t unit = (char16_t)(block[value + 2 * i] | block[value + 2 * i + 1] << 8);
      if (unit == 0) break;
      text += unit;
    }
    return text;
  }
  return u"";
}

int ReadStubFacts(const ByteBuffer &image, StubFacts *facts, std::string *message) {
  *facts = StubFacts();
  uint32_t rva = 0;
  std::vector<ResourceItem> items;
  if (LoadResources(image, &rva, &items, message) != 0) return 1;
  for (const ResourceItem &item : items) {
    if (IsResource(item, kResourceTypeString, ResourceId(kTitleBlock)) && item.language == kEnglishUs) {
      std::u16string strings[kStringBlockSize];
      if (ParseStringBlock(item.data, strings) != 0) {
        *message = "the string table is damaged";
        return 1;
      }
      std::copy(strings, strings + kStringBlockSize, facts->strings);
    }
    if (IsResource(item, kResourceTypeManifest, ResourceId(kManifestId))) {
      size_t start = 0, length = 0;
      std::string ignored;
      if (FindManifestVersion(item.data, &start, &length, &ignored) == 0)
        facts->manifestVersion.assign(item.data.begin() + (long)start, item.data.begin() + (long)(start + length));
      if (FindManifestExecutionLevel(item.data, &start, &length, &ignored) == 0)
        facts->executionLevel.assign(item.data.begin() + (long)start, item.data.begin() + (long)(start + length));
    }
    if (!item.type.isText && item.type.id == kResourceTypeVersion) facts->maker = FindCompanyName(item.data);
    if (IsResource(item, kResourceTypeGroupIcon, ResourceText(kMainIconName))) {
      std::vector<uint16_t> ids;
      if (ReadIconGroupIds(item.data, &ids) == 0) facts->iconImages = ids.size();
    }
  }
  return 0;
}

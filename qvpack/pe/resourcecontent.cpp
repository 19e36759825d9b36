// resourcecontent.cpp: string table blocks, version blocks and the manifest's version.
#include "pe/resourcecontent.h"

#include <string.h>

#include "packageformat.h"

int ParseStringBlock(const ByteBuffer &data, std::u16string strings[kStringBlockSize]) {
  size_t position = 0;
  for (int i = 0; i < kStringBlockSize; ++i) {
    strings[i].clear();
    if (data.size() - position < 2) return 1;
    size_t length = ReadLe16(data.data() + position);
    position += 2;
    if ((data.size() - position) / 2 < length) return 1;
    for (size_t k = 0; k < length; ++k) strings[i].push_back((char16_t)ReadLe16(data.data() + position + 2 * k));
    position += 2 * length;
  }
  return 0;
}

ByteBuffer BuildStringBlock(const std::u16string strings[kStringBlockSize]) {
  ByteBuffer data;
  for (int i = 0; i < kStringBlockSize; ++i) {
    AppendLe16(&data, (uint16_t)strings[i].size());
    AppendUtf16(&data, strings[i]);
  }
  return data;
}

// One node of a version block: wLength, wValueLength, wType, the key, padding to 4, the
// value; its children follow, each at a multiple of 4. wLength covers the node and its
// children up to the end of the last one.
struct VersionNode {
  ByteBuffer *out;
  size_t start;
};

enum { kVersionBinary = 0, kVersionText = 1 };

static VersionNode BeginNode(ByteBuffer *out, const std::u16string &key, uint16_t type, const ByteBuffer &value,
                             uint16_t valueLength) {
  PadTo(out, 4);
  VersionNode node{out, out->size()};
  AppendLe16(out, 0);
  AppendLe16(out, valueLength);
  AppendLe16(out, type);
  AppendUtf16(out, key);
  AppendLe16(out, 0);
  PadTo(out, 4);
  out->insert(out->end(), value.begin(), value.end());
  return node;
}

static void EndNode(const VersionNode &node) {
  StoreLe16(node.out->data() + node.start, (uint16_t)(node.out->size() - node.start));
}

// A string value: its length counts UTF-16 units with the terminator.
static void AppendStringNode(ByteBuffer *out, const std::u16string &key, const std::u16string &value) {
  ByteBuffer text;
  AppendUtf16(&text, value);
  AppendLe16(&text, 0);
  EndNode(BeginNode(out, key, kVersionText, text, (uint16_t)(value.size() + 1)));
}

ByteBuffer BuildVersionBlock(const VersionFacts &facts) {
  ByteBuffer fixed;
  uint32_t versionHigh = ((uint32_t)facts.version[0] << 16) | facts.version[1];
  uint32_t versionLow = ((uint32_t)facts.version[2] << 16) | facts.version[3];
  const uint32_t fields[13] = {
      0xFEEF04BDu, 0x00010000u,   // signature, structure version 1.0
      versionHigh, versionLow,    // file version
      versionHigh, versionLow,    // product version
      0x3Fu, 0,                   // VS_FFI_FILEFLAGSMASK, no flags
      0x00040004u, 1, 0,          // VOS_NT_WINDOWS32, VFT_APP, no subtype
      0, 0};                      // no file date
  for (uint32_t field : fields) AppendLe32(&fixed, field);

  ByteBuffer out;
  VersionNode root = BeginNode(&out, u"VS_VERSION_INFO", kVersionBinary, fixed, (uint16_t)fixed.size());
  VersionNode fileInfo = BeginNode(&out, u"StringFileInfo", kVersionText, ByteBuffer(), 0);
  VersionNode table = BeginNode(&out, u"000004b0", kVersionText, ByteBuffer(), 0);
  // A package without a maker leaves both of its values out: a property sheet then
  // shows nothing rather than "Copyright (C)" with no one behind it.
  if (!facts.maker.empty()) AppendStringNode(&out, u"CompanyName", facts.maker);
  AppendStringNode(&out, u"FileDescription", facts.title + u" Setup");
  AppendStringNode(&out, u"FileVersion", facts.versionText);
  AppendStringNode(&out, u"InternalName", facts.internalName);
  if (!facts.maker.empty()) AppendStringNode(&out, u"LegalCopyright", u"Copyright (C) " + facts.maker);
  AppendStringNode(&out, u"OriginalFilename", facts.fileName);
  AppendStringNode(&out, u"ProductName", facts.title);
  AppendStringNode(&out, u"ProductVersion", facts.versionText);
  EndNode(table);
  EndNode(fileInfo);
  VersionNode varInfo = BeginNode(&out, u"VarFileInfo", kVersionText, ByteBuffer(), 0);
  ByteBuffer translation;
  AppendLe16(&translation, 0x0000); // language neutral
  AppendLe16(&translation, 1200);   // Unicode
  EndNode(BeginNode(&out, u"Translation", kVersionBinary, translation, (uint16_t)translation.size()));
  EndNode(varInfo);
  EndNode(root);
  return out;
}

// The value of attribute in the first element named element: its start and length in
// the manifest's bytes.
static int FindElementAttribute(const ByteBuffer &manifest, const std::string &element, const std::string &attribute,
                                size_t *start, size_t *length, std::string *message) {
  *start = *length = 0;
  std::string text(manifest.begin(), manifest.end());
  // The element itself, not a longer name that begins with it.
  size_t found = 0;
  for (;;) {
    found = text.find("<" + element, found);
    if (found == std::string::npos) break;
    size_t after = found + 1 + element.size();
    if (after < text.size() && strchr(" \t\r\n/>", text[after]) && text[after] != 0) break;
    found = after;
  }
  size_t end = found == std::string::npos ? found : text.find('>', found);
  if (end == std::string::npos) {
    *message = "the stub's manifest has no " + element + " element";
    return 1;
  }
  // The attribute itself, not a longer name that ends in it.
  std::string opening = attribute + "=\"";
  size_t at = found;
  for (;;) {
    at = text.find(opening, at);
    if (at == std::string::npos || at > end) {
      *message = "the stub's manifest gives its " + element + " no " + attribute;
      return 1;
    }
    char before = text[at - 1];
    if (before == ' ' || before == '\t' || before == '\r' || before == '\n') break;
    ++at;
  }
  size_t valueStart = at + opening.size();
  size_t valueEnd = text.find('"', valueStart);
  if (valueEnd == std::string::npos || valueEnd > end) {
    *message = "the stub's manifest has an unterminated " + attribute + " attribute";
    return 1;
  }
  *start = valueStart;
  *length = valueEnd - valueStart;
  return 0;
}

static void ReplaceBytes(ByteBuffer *manifest, size_t start, size_t length, const std::string &value) {
  manifest->erase(manifest->begin() + (long)start, manifest->begin() + (long)(start + length));
  manifest->insert(manifest->begin() + (long)start, value.begin(), value.end());
}

int FindManifestVersion(const ByteBuffer &manifest, size_t *start, size_t *length, std::string *message) {
  return FindElementAttribute(manifest, "assemblyIdentity", "version", start, length, message);
}

int SetManifestVersion(ByteBuffer *manifest, const std::string &version, std::string *message) {
  size_t start = 0, length = 0;
  if (FindManifestVersion(*manifest, &start, &length, message) != 0) return 1;
  ReplaceBytes(manifest, start, length, version);
  return 0;
}

int FindManifestExecutionLevel(const ByteBuffer &manifest, size_t *start, size_t *length, std::string *message) {
  return FindElementAttribute(manifest, "requestedExecutionLevel", "level", start, length, message);
}

int SetManifestExecutionLevel(ByteBuffer *manifest, const std::string &level, std::string *message) {
  size_t start = 0, length = 0;
  if (FindManifestExecutionLevel(*manifest, &start, &length, message) != 0) return 1;
  ReplaceBytes(manifest, start, length, level);
  return 0;
}

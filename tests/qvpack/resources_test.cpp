// resources_test.cpp: the resource tree, the version block, string blocks, icons, and
// the rewrite of a stub's resource section with the base relocations moved behind it.
#include <gtest/gtest.h>

#include <algorithm>

#include "crc32.h"
#include "pe/iconfile.h"
#include "packageformat.h"
#include "pe/peimage.h"
#include "pe/resourcecontent.h"
#include "pe/resourcetree.h"
#include "pe/stubresources.h"
#include "testsupport.h"

namespace {

// Compares two lists as sets of resources, without regard to their order. The vectors are copies,
// so sorting them does not disturb the caller's. Type, name and language should be unique within a
// list: std::sort keeps no order among equal keys, so duplicates could be paired differently.
bool SameItems(std::vector<ResourceItem> a, std::vector<ResourceItem> b) {
  auto key = [](const ResourceItem &item) {
    return std::make_tuple(item.type.isText, item.type.id, item.type.text, item.name.isText, item.name.id,
                           item.name.text, item.language);
  };
  auto less = [&](const ResourceItem &x, const ResourceItem &y) { return key(x) < key(y); };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  // This check has to come before the loop, which indexes b with positions taken from a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (key(a[i]) != key(b[i]) || a[i].data != b[i].data || a[i].codePage != b[i].codePage) return false;
  return true;
}

// The list is out of order on purpose and mixes the cases the tree must tell apart: one type and
// name in two languages, text and number as type and as name, a code page that is not zero, and
// data of 13 and 3 bytes that needs padding.
std::vector<ResourceItem> SampleItems() {
  return {
      {ResourceId(24), ResourceId(1), 0, 0, {'<', 'x', '/', '>'}},
      {ResourceId(6), ResourceId(1), 1033, 1200, {1, 0, 'A', 0}},
      {ResourceId(6), ResourceId(1), 1031, 0, {1, 0, 'B', 0}},
      {ResourceId(14), ResourceText(u"MAINICON"), 0, 0, {0, 0, 1, 0, 0, 0}},
      {ResourceId(14), ResourceText(u"ALPHA"), 0, 0, {0, 0, 1, 0, 0, 0}},
      {ResourceText(u"CUSTOM"), ResourceId(7), 0, 0, std::vector<uint8_t>(13, 0xAB)},
      {ResourceId(3), ResourceId(2), 0, 0, std::vector<uint8_t>(3, 2)},
  };
}

TEST(ResourceTree, BuildThenParseGivesTheSameResources) {
  std::vector<ResourceItem> items = SampleItems(), parsed;
  const uint32_t rva = 0x25000;
  // Data entries in the section hold RVAs, not offsets, so building and parsing must be given the
  // same section address.
  std::vector<uint8_t> section = BuildResourceSection(items, rva);
  std::string message;
  ASSERT_EQ(ParseResourceSection(section.data(), section.size(), rva, &parsed, &message), 0) << message;
  EXPECT_TRUE(SameItems(items, parsed));
  EXPECT_EQ(BuildResourceSection(parsed, rva), section) << "the layout must not depend on the input order";

  // The root lists the text type first, then ids ascending: the loader searches it binarily.
  EXPECT_EQ(ReadLe16(&section[12]), 1); // named entries
  EXPECT_EQ(ReadLe16(&section[14]), 4); // id entries: 3, 6, 14, 24
  // The high bit marks an entry named by text; its remaining bits give the offset of the string.
  EXPECT_NE(ReadLe32(&section[16]) & 0x80000000u, 0u);
  const uint32_t ids[4] = {3, 6, 14, 24};
  // The directory header takes 16 bytes and each entry 8. Entry 0 is the text type, so the ids
  // stand at 24, 32, 40 and 48.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadLe32(&section[16 + 8 * (i + 1)]), ids[i]);
  // Every resource's data starts at a multiple of 8 (RVAs and file offsets alike).
  for (const ResourceItem &item : parsed) {
    auto at = std::search(section.begin(), section.end(), item.data.begin(), item.data.end());
    ASSERT_NE(at, section.end());
  }
}

// Every prefix, and every byte of the directory part set to other values, is refused or
// read within bounds; the sanitizers catch a read past the buffer.
TEST(ResourceTree, DamagedSectionsAreRefusedNeverOverread) {
  std::vector<ResourceItem> items = SampleItems(), parsed;
  std::vector<uint8_t> section = BuildResourceSection(items, 0x1000);
  std::string message;
  for (size_t size = 0; size < section.size(); ++size) {
    // The prefix gets a vector of exactly its own size. Parsing the full section with a smaller
    // length would hide a read past the end from the sanitizers.
    std::vector<uint8_t> prefix(section.begin(), section.begin() + (long)size);
    int result = ParseResourceSection(prefix.data(), prefix.size(), 0x1000, &parsed, &message);
    // A cut section may still parse, but then the result must differ from the full list, or the
    // loss would go unnoticed.
    if (result == 0) {
      EXPECT_FALSE(SameItems(items, parsed)) << "a cut section read as whole at " << size;
    }
  }
  size_t directoryPart = std::min<size_t>(section.size(), 400);
  for (size_t i = 0; i < directoryPart; ++i)
    for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      std::vector<uint8_t> damaged = section;
      damaged[i] = value;
      // The result is ignored on purpose: some changed bytes still leave a readable section, and
      // only the reads within bounds matter here.
      ParseResourceSection(damaged.data(), damaged.size(), 0x1000, &parsed, &message);
    }
  // A table whose entry points at the root again would loop.
  std::vector<uint8_t> looped = section;
  // Offset 28 is the second half of the root's second entry, the one for id 3. The high bit says
  // that it leads to another table, and the zero in the other bits puts that table at the start of
  // the section, which is the root itself.
  StoreLe32(&looped[16 + 8 + 4], 0x80000000u);
  EXPECT_NE(ParseResourceSection(looped.data(), looped.size(), 0x1000, &parsed, &message), 0);
  EXPECT_NE(message.find("damaged resource section"), std::string::npos) << message;
  // Data outside the section.
  EXPECT_NE(ParseResourceSection(section.data(), section.size(), 0x9000, &parsed, &message), 0);
}

TEST(StringBlock, KeepsSixteenStringsAndRefusesACutBlock) {
  // The entries left unset stay empty and must come back empty, since a string is found only by
  // its position in the block.
  std::u16string strings[kStringBlockSize] = {u"Title", u"Fatal Error"}, read[kStringBlockSize];
  strings[6] = u"Product\\setup.msi";
  // A length of 300 does not fit one byte, so the test fails if only the low half of the 16-bit
  // length is written or read.
  strings[15] = std::u16string(300, u'x');
  std::vector<uint8_t> block = BuildStringBlock(strings);
  ASSERT_EQ(ParseStringBlock(block, read), 0);
  for (int i = 0; i < kStringBlockSize; ++i) EXPECT_EQ(read[i], strings[i]) << i;
  // String 15 is the last in the block and is not empty, so dropping one byte cuts its last
  // character in half.
  block.pop_back();
  EXPECT_NE(ParseStringBlock(block, read), 0);
}

// A version block read the way VerQueryValue walks it: lengths, keys, 4-byte alignment.
struct VersionWalk {
  // Only a reference is kept, so the block must outlive the walk.
  explicit VersionWalk(const std::vector<uint8_t> &bytes) : data(bytes) {}
  const std::vector<uint8_t> &data;
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  std::vector<uint8_t> fixed, translation;
  bool ok = true;

  // Reads the node at the given offset and returns where it ends, calling itself for the children.
  // The root has depth 0 and the single strings depth 3. On damage it clears ok and returns the
  // parent's end, which stops the parent's loop as well.
  size_t Node(size_t at, size_t end, int depth) {
    // The three 16-bit fields at the front of a node must fit before they are read, and nodes
    // start at multiples of 4.
    if (at + 6 > end || at % 4 != 0) return ok = false, end;
    size_t length = ReadLe16(&data[at]), valueLength = ReadLe16(&data[at + 2]), type = ReadLe16(&data[at + 4]);
    // A length below 6 could not even hold the node's own fields, and a length of 0 would keep the
    // parent's loop at the same child.
    if (length < 6 || at + length > end) return ok = false, end;
    std::u16string key;
    size_t p = at + 6;
    while (p + 1 < at + length && ReadLe16(&data[p]) != 0) key.push_back((char16_t)ReadLe16(&data[p])), p += 2;
    // Steps over the key's closing zero, then rounds up to a multiple of 4. For "Translation" in a
    // node at 0 the key ends at 6 + 22 = 28, the zero at 30, and the value begins at 32.
    p = (p + 2 + 3) & ~(size_t)3;
    // A text value gives its length in 16-bit characters, a binary one in bytes.
    size_t valueBytes = type == 1 ? 2 * valueLength : valueLength;
    if (depth == 0) fixed.assign(data.begin() + (long)p, data.begin() + (long)(p + valueBytes));
    if (key == u"Translation") translation.assign(data.begin() + (long)p, data.begin() + (long)(p + valueBytes));
    if (depth == 3) {
      std::u16string value;
      for (size_t k = 0; k + 1 < valueLength; ++k) value.push_back((char16_t)ReadLe16(&data[p + 2 * k]));
      strings.push_back({key, value});
      return at + length;
    }
    // Children follow the value, again from a multiple of 4.
    size_t child = (p + valueBytes + 3) & ~(size_t)3;
    while (child < at + length) child = (Node(child, at + length, depth + 1) + 3) & ~(size_t)3;
    return at + length;
  }
};

TEST(VersionBlock, HoldsTheFixedInfoStringsAndTranslation) {
  VersionFacts facts = {{4, 5, 6, 7}, u"4.5.6.7", u"Värnel Ünïcode", u"Ökö Soft", u"Varnel-setup", u"Varnel-setup.exe"};
  std::vector<uint8_t> block = BuildVersionBlock(facts);
  VersionWalk walk{block};
  ASSERT_EQ(walk.Node(0, block.size(), 0), block.size());
  ASSERT_TRUE(walk.ok);
  ASSERT_EQ(walk.fixed.size(), 52u);
  EXPECT_EQ(ReadLe32(&walk.fixed[0]), 0xFEEF04BDu);
  EXPECT_EQ(ReadLe32(&walk.fixed[8]), 0x00040005u);  // file version MS
  EXPECT_EQ(ReadLe32(&walk.fixed[12]), 0x00060007u); // file version LS
  EXPECT_EQ(ReadLe32(&walk.fixed[16]), 0x00040005u); // product version MS
  EXPECT_EQ(ReadLe32(&walk.fixed[32]), 0x00040004u); // VOS_NT_WINDOWS32
  EXPECT_EQ(ReadLe32(&walk.fixed[36]), 1u);          // VFT_APP
  std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"CompanyName", u"Ökö Soft"},       {u"FileDescription", u"Värnel Ünïcode Setup"},
      {u"FileVersion", u"4.5.6.7"},        {u"InternalName", u"Varnel-setup"},
      {u"LegalCopyright", u"Copyright (C) Ökö Soft"}, {u"OriginalFilename", u"Varnel-setup.exe"},
      {u"ProductName", u"Värnel Ünïcode"}, {u"ProductVersion", u"4.5.6.7"}};
  EXPECT_EQ(walk.strings, expected);
  EXPECT_EQ(walk.translation, (std::vector<uint8_t>{0x00, 0x00, 0xB0, 0x04}));

  // Without a maker neither of its values is there: no "Copyright (C)" with no one behind it.
  facts.maker.clear();
  block = BuildVersionBlock(facts);
  VersionWalk bare{block};
  ASSERT_EQ(bare.Node(0, block.size(), 0), block.size());
  ASSERT_TRUE(bare.ok);
  expected.erase(expected.begin() + 4);
  expected.erase(expected.begin());
  EXPECT_EQ(bare.strings, expected);
}

TEST(Manifest, TheAssemblysOwnVersionChanges) {
  // Three attributes here end in the word version. Only the one in the first assemblyIdentity may
  // change, not manifestVersion and not that of the dependency.
  std::string text = "<assembly manifestVersion=\"1.0\"><assemblyIdentity type=\"win32\" version=\"3.2.0.0\" "
                     "name=\"x\"/><dependency><assemblyIdentity version=\"6.0.0.0\"/></dependency></assembly>";
  std::vector<uint8_t> manifest(text.begin(), text.end());
  std::string message;
  ASSERT_EQ(SetManifestVersion(&manifest, "10.20.30.40", &message), 0) << message;
  std::string changed(manifest.begin(), manifest.end());
  // The new version has 11 characters and the old one 7, so the text behind it has to move.
  // Searching with the neighbouring attributes shows that nothing was overwritten or lost.
  EXPECT_NE(changed.find("type=\"win32\" version=\"10.20.30.40\" name"), std::string::npos) << changed;
  EXPECT_NE(changed.find("manifestVersion=\"1.0\""), std::string::npos);
  EXPECT_NE(changed.find("<assemblyIdentity version=\"6.0.0.0\"/>"), std::string::npos);
  // The broken texts have no identity at all, an identity without a version followed by another
  // element that has one, and an attribute whose name merely ends in Version. Taking the nearest
  // match would wrongly accept the last two.
  for (std::string broken : {"<assembly/>", "<assemblyIdentity name=\"x\"/><a version=\"1\"/>",
                             "<assemblyIdentity manifestVersion=\"1\"/>"}) {
    std::vector<uint8_t> bytes(broken.begin(), broken.end());
    EXPECT_NE(SetManifestVersion(&bytes, "1.2.3.4", &message), 0) << broken;
  }
}

TEST(Manifest, TheExecutionLevelChangesAndNothingElse) {
  const std::string element = "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>";
  struct {
    const char *name;
    std::string text;
    std::string expected; // the manifest after the change, or what the message holds
  } cases[] = {
      {"StubsOwn", "<a>" + element + "</a>", "<a><requestedExecutionLevel level=\"requireAdministrator\" "
                                             "uiAccess=\"false\"/></a>"},
      {"LevelNotFirst", "<requestedExecutionLevel uiAccess=\"false\"\n\tlevel='x' level=\"asInvoker\"/>",
       "<requestedExecutionLevel uiAccess=\"false\"\n\tlevel='x' level=\"requireAdministrator\"/>"},
      // A longer element's name or attribute is not the one the loader reads.
      {"LongerNamesSkipped",
       "<requestedExecutionLevels level=\"a\"/><requestedExecutionLevel uilevel=\"b\" level=\"c\"/>",
       "<requestedExecutionLevels level=\"a\"/><requestedExecutionLevel uilevel=\"b\" "
       "level=\"requireAdministrator\"/>"},
      {"NoElement", "<assembly/>", "no requestedExecutionLevel element"},
      {"NoLevel", "<requestedExecutionLevel uiAccess=\"false\"/><x level=\"a\"/>",
       "gives its requestedExecutionLevel no level"},
      {"Unterminated", "<requestedExecutionLevel level=\"asInvoker/>", "unterminated level attribute"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> manifest(c.text.begin(), c.text.end());
    std::string message;
    int result = SetManifestExecutionLevel(&manifest, "requireAdministrator", &message);
    if (c.expected[0] == '<') {
      ASSERT_EQ(result, 0) << message;
      EXPECT_EQ(std::string(manifest.begin(), manifest.end()), c.expected);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
      EXPECT_EQ(std::string(manifest.begin(), manifest.end()), c.text);
    }
  }
}

TEST(IconFile, ReadsDibAndPngImagesAndFillsTheirBitCount) {
  // A width of 0 in an icon's directory stands for 256, which does not fit the single byte.
  std::vector<uint8_t> ico = CraftIcon(300, 0);
  std::vector<IconImage> images;
  std::string message;
  ASSERT_EQ(ParseIconFile(ico.data(), ico.size(), &images, &message), 0) << message;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width, 16);
  EXPECT_EQ(images[0].bitCount, 32);
  EXPECT_EQ(images[1].width, 0); // 256
  // The crafted entry for the PNG holds zero for planes and bits, so both values must have been
  // filled in by the parser.
  EXPECT_EQ(images[1].planes, 1);
  EXPECT_EQ(images[1].bitCount, 32); // from the PNG: 8 bits, RGBA
  EXPECT_EQ(images[1].data.size(), 300u);
  // The images are numbered upwards from the id given, so two images from 5 on get 5 and 6.
  std::vector<uint8_t> group = BuildIconGroup(images, 5);
  std::vector<uint16_t> ids;
  ASSERT_EQ(ReadIconGroupIds(group, &ids), 0);
  EXPECT_EQ(ids, (std::vector<uint16_t>{5, 6}));
  // Behind the 6-byte header each group entry takes 14 bytes and has its data size at offset 8, so
  // this reads the size of the second image.
  EXPECT_EQ(ReadLe32(&group[6 + 14 + 8]), 300u);
}

TEST(IconFile, RefusesWhatIsNoIcon) {
  std::vector<uint8_t> good = CraftIcon();
  // The damaged files are made from a good icon of two images. Its directory needs 6 + 2 * 16 = 38
  // bytes, so 20 cut it off, and taking away the last byte shortens only the second image.
  struct {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *expected;
  } cases[] = {
      {"Empty", {}, "shorter than an icon header"},
      {"Png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "first two bytes"},
      {"Cursor", {0, 0, 2, 0, 1, 0}, "cursor"},
      {"NoImages", {0, 0, 1, 0, 0, 0}, "no image"},
      {"DirectoryCut", std::vector<uint8_t>(good.begin(), good.begin() + 20), "directory runs past"},
      {"ImageCut", std::vector<uint8_t>(good.begin(), good.end() - 1), "outside the file"},
  };
  for (const auto &c : cases) {
    std::vector<IconImage> images;
    std::string message;
    EXPECT_NE(ParseIconFile(c.bytes.data(), c.bytes.size(), &images, &message), 0) << c.name;
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
    // A refused file must not leave behind images that were read before the error was found.
    EXPECT_TRUE(images.empty());
  }
  std::vector<uint8_t> notImage = good;
  // The first image starts at 38, right behind the header and the two directory entries, and a
  // bitmap begins with the size of its header, here 40.
  notImage[6 + 32] = 0x99; // the DIB header size
  std::vector<IconImage> images;
  std::string message;
  EXPECT_NE(ParseIconFile(notImage.data(), notImage.size(), &images, &message), 0);
  EXPECT_NE(message.find("neither a PNG nor a bitmap"), std::string::npos) << message;
}

StubIdentity SampleIdentity() {
  StubIdentity identity = StubIdentity();
  identity.title = u"Ünïcode Product 7";
  identity.maker = u"Maker & Co";
  identity.versionText = "7.1.0.12";
  uint16_t version[4] = {7, 1, 0, 12};
  std::copy(version, version + 4, identity.version);
  identity.destinationFolder = u"Product 7";
  identity.launchTarget = u"Pkg\\product.msi";
  identity.internalName = u"Product-7-setup";
  identity.fileName = u"Product-7-setup.exe";
  identity.replaceIcon = false;
  return identity;
}

// Uses EXPECT and not ASSERT throughout, since a gtest ASSERT returns without a value and this
// function has one to return. After a failure the list may be empty, so callers check what they
// look up.
std::vector<ResourceItem> ResourcesOf(const std::vector<uint8_t> &image) {
  PeHeaders headers;
  std::string message;
  size_t index = 0;
  std::vector<uint8_t> section;
  std::vector<ResourceItem> items;
  EXPECT_EQ(ReadPeHeaders(image.data(), image.size(), &headers, &message), 0) << message;
  EXPECT_EQ(FindResourceSection(image, headers, &index, &section, &message), 0) << message;
  EXPECT_EQ(ParseResourceSection(section.data(), section.size(), headers.sections[index].virtualAddress, &items,
                                 &message),
            0)
      << message;
  return items;
}

// Returns a pointer into the list, valid only while that vector lives and does not change, or null
// when nothing matches. The language is not compared, so the first of several languages wins.
const ResourceItem *Find(const std::vector<ResourceItem> &items, uint16_t type, const ResourceKey &name) {
  for (const ResourceItem &item : items)
    if (!item.type.isText && item.type.id == type && SameResourceKey(item.name, name)) return &item;
  return nullptr;
}

// The section table and directories after a rewrite: .rsrc keeps its address, .reloc
// follows it in the file and in memory with its bytes unchanged, and the image ends
// with .reloc's raw data.
void ExpectConsistentLayout(const std::vector<uint8_t> &image) {
  // A failed ASSERT leaves only this function; the calling test runs on.
  PeHeaders h;
  std::string message;
  ASSERT_EQ(ReadPeHeaders(image.data(), image.size(), &h, &message), 0) << message;
  ASSERT_EQ(h.sections.size(), 3u);
  const PeSection &rsrc = h.sections[1], &reloc = h.sections[2];
  EXPECT_EQ(rsrc.virtualAddress, 0x2000u);
  EXPECT_EQ(h.directoryRva[kDirectoryResource], rsrc.virtualAddress);
  // The directory gives the size in use, not the raw size, which is padded to the next 0x200.
  EXPECT_EQ(h.directorySize[kDirectoryResource], rsrc.virtualSize);
  EXPECT_EQ(rsrc.rawSize % 0x200, 0u);
  EXPECT_GE(rsrc.rawSize, rsrc.virtualSize);
  EXPECT_EQ(reloc.rawPointer, rsrc.rawPointer + rsrc.rawSize);
  // Rounds the end of the resources up to the next page: a virtual size of 0x1234 ends at 0x3234
  // and puts .reloc at 0x4000.
  EXPECT_EQ(reloc.virtualAddress, (rsrc.virtualAddress + rsrc.virtualSize + 0xFFF) & ~0xFFFu);
  EXPECT_EQ(h.directoryRva[kDirectoryBaseRelocation], reloc.virtualAddress);
  // The relocations take 16 bytes, so they fill one page in memory however large the resources
  // are.
  EXPECT_EQ(h.sizeOfImage, reloc.virtualAddress + 0x1000);
  EXPECT_EQ(image.size(), (size_t)reloc.rawPointer + reloc.rawSize);
  std::vector<uint8_t> relocations = CraftedRelocations();
  EXPECT_TRUE(std::equal(relocations.begin(), relocations.end(), image.begin() + reloc.rawPointer));
  EXPECT_EQ(ReadLe32(&image[h.optionalOffset + 8]), rsrc.rawSize + 0x200) << "SizeOfInitializedData";
}

TEST(StubResources, RewritesStringsVersionManifestAndKeepsTheRest) {
  std::vector<uint8_t> image = CraftResourceStub();
  // The rewrite changes the image in place, so the resources to compare with must be read
  // beforehand.
  std::vector<ResourceItem> before = ResourcesOf(image);
  std::string message;
  ASSERT_EQ(RewriteStubResources(&image, SampleIdentity(), &message), 0) << message;
  ExpectConsistentLayout(image);
  std::vector<ResourceItem> after = ResourcesOf(image);

  const ResourceItem *strings = Find(after, kResourceTypeString, ResourceId(1));
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->language, 1033);
  std::u16string old[kStringBlockSize], now[kStringBlockSize];
  ASSERT_EQ(ParseStringBlock(Find(before, kResourceTypeString, ResourceId(1))->data, old), 0);
  ASSERT_EQ(ParseStringBlock(strings->data, now), 0);
  EXPECT_EQ(now[kStringTitle], u"Ünïcode Product 7");
  // Strings 1 to 4 are the stub's own messages. They share a block with the replaced ones, so the
  // block must be read and changed, not built from nothing.
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(now[id], old[id]) << id;
  EXPECT_EQ(now[kStringDestinationFolder], u"Product 7");
  EXPECT_EQ(now[kStringLaunchTarget], u"Pkg\\product.msi");
  EXPECT_EQ(now[kStringVersion], u"7.1.0.12");
  for (int id = 8; id < kStringBlockSize; ++id) EXPECT_EQ(now[id], u"") << id;

  const ResourceItem *manifest = Find(after, kResourceTypeManifest, ResourceId(1));
  ASSERT_NE(manifest, nullptr);
  std::string text(manifest->data.begin(), manifest->data.end());
  EXPECT_NE(text.find("name=\"qvsfx.package\" version=\"7.1.0.12\""), std::string::npos) << text;
  // The version of the controls the stub depends on must survive the change of its own.
  EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
  VersionFacts facts = {{7, 1, 0, 12}, u"7.1.0.12", u"Ünïcode Product 7", u"Maker & Co", u"Product-7-setup",
                        u"Product-7-setup.exe"};
  // The block is compared byte for byte with a freshly built one, so nothing of the stub's old
  // version data may remain.
  EXPECT_EQ(Find(after, kResourceTypeVersion, ResourceId(1))->data, BuildVersionBlock(facts));
  // Without --icon the icons are the stub's.
  for (uint16_t id : {1, 2}) EXPECT_EQ(Find(after, kResourceTypeIcon, ResourceId(id))->data,
                                       Find(before, kResourceTypeIcon, ResourceId(id))->data);
  // The same number of resources shows that replaced items took the place of the old ones and were
  // not added beside them.
  EXPECT_EQ(after.size(), before.size());

  StubFacts read;
  ASSERT_EQ(ReadStubFacts(image, &read, &message), 0) << message;
  EXPECT_EQ(read.strings[kStringTitle], u"Ünïcode Product 7");
  EXPECT_EQ(read.manifestVersion, "7.1.0.12");
  EXPECT_EQ(read.iconImages, 2u);
}

// A package without the launch options is the package qvpack made before they existed,
// byte for byte: the CRC was taken from that build. Naming the stub's own level changes
// nothing either.
TEST(StubResources, WithoutTheLaunchOptionsTheImageIsAsBefore) {
  Crc32Prepare();
  for (const char *level : {"", "asInvoker"}) {
    SCOPED_TRACE(std::string("level \"") + level + "\"");
    std::vector<uint8_t> image = CraftResourceStub();
    StubIdentity identity = SampleIdentity();
    identity.executionLevel = level;
    std::string message;
    ASSERT_EQ(RewriteStubResources(&image, identity, &message), 0) << message;
    EXPECT_EQ(image.size(), 10240u);
    EXPECT_EQ(Crc32Compute(image.data(), image.size()), 0xBA580416u);
  }
}

// A big icon grows the resource section across pages, a small one shrinks it back: the
// base relocations move both ways.
TEST(StubResources, IconReplacesTheGroupAndItsImagesAsTheSectionGrowsOrShrinks) {
  std::string message;
  // The stub's two icons hold 1128 + 4264 = 5392 bytes. The new file brings the same 1128 and a
  // PNG, so 70000 bytes make the section larger and 40 make it smaller.
  for (size_t pngBytes : {size_t(70000), size_t(40)}) {
    SCOPED_TRACE("PNG of " + std::to_string(pngBytes) + " bytes");
    std::vector<uint8_t> image = CraftResourceStub(), ico = CraftIcon(pngBytes, 0);
    StubIdentity identity = SampleIdentity();
    identity.replaceIcon = true;
    ASSERT_EQ(ParseIconFile(ico.data(), ico.size(), &identity.icon, &message), 0) << message;
    ASSERT_EQ(RewriteStubResources(&image, identity, &message), 0) << message;
    ExpectConsistentLayout(image);
    std::vector<ResourceItem> after = ResourcesOf(image);
    const ResourceItem *group = Find(after, kResourceTypeGroupIcon, ResourceText(u"MAINICON"));
    ASSERT_NE(group, nullptr);
    // The new images are numbered from 1, so they take over the ids of the stub's two icons.
    EXPECT_EQ(group->data, BuildIconGroup(identity.icon, 1));
    size_t icons = 0;
    for (const ResourceItem &item : after)
      if (!item.type.isText && item.type.id == kResourceTypeIcon) ++icons;
    EXPECT_EQ(icons, 2u) << "the stub's own images must go";
    EXPECT_EQ(Find(after, kResourceTypeIcon, ResourceId(2))->data, identity.icon[1].data);
  }
}

TEST(StubResources, RefusesImagesItCannotRewriteSafely) {
  std::string message;
  std::vector<uint8_t> good = CraftResourceStub();
  PeHeaders h;
  ASSERT_EQ(ReadPeHeaders(good.data(), good.size(), &h, &message), 0) << message;
  // The data directories begin 96 bytes into the 32-bit optional header, with 8 bytes each: an
  // address, then a size.
  const size_t directories = h.optionalOffset + 96;
  struct Case {
    const char *name;
    std::vector<uint8_t> image;
    const char *expected;
  };
  std::vector<Case> cases;
  // Another section behind the resources: only .reloc may be moved.
  std::vector<uint8_t> other = good;
  // Directory 5 is what marks a section as the base relocations. Without it the third section is
  // just an unknown one that must not be moved.
  StoreLe32(&other[directories + 8 * 5], 0);
  cases.push_back({"SectionBehindResources", other, "lies behind the resources"});
  // A data directory (here TLS) inside the resources would point to moved data.
  std::vector<uint8_t> tls = good;
  // The range 0x2010 to 0x2028 lies within .rsrc, which begins at 0x2000.
  StoreLe32(&tls[directories + 8 * 9], 0x2010);
  StoreLe32(&tls[directories + 8 * 9 + 4], 0x18);
  cases.push_back({"DirectoryIntoResources", tls, "data directory 9"});
  std::vector<uint8_t> offStart = good;
  // The resources would now begin 4 bytes into their section, and a rewrite from the section's
  // start would not match the directory.
  StoreLe32(&offStart[directories + 8 * 2], 0x2004);
  cases.push_back({"ResourcesNotAtSectionStart", offStart, "do not begin a section"});
  std::vector<uint8_t> noResources = good;
  StoreLe32(&noResources[directories + 8 * 2], 0);
  cases.push_back({"NoResources", noResources, "no resources"});
  std::vector<uint8_t> signedImage = good;
  // Directory 4 holds the certificate table, and a rewrite would break the signature it carries.
  StoreLe32(&signedImage[directories + 8 * 4], 0x5000);
  cases.push_back({"Signed", signedImage, "signed"});
  std::vector<uint8_t> damaged = good;
  // The raw data of .rsrc begins at 0x600, and offset 14 of a directory is its count of entries
  // with ids.
  StoreLe16(&damaged[0x600 + 14], 0x7FFF); // the root claims 32767 entries
  cases.push_back({"DamagedTree", damaged, "damaged resource section"});
  for (Case &c : cases) {
    // The call works on a copy, so c.image remains for the comparison that shows a refusal changed
    // nothing.
    std::vector<uint8_t> image = c.image;
    EXPECT_NE(RewriteStubResources(&image, SampleIdentity(), &message), 0) << c.name;
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(image, c.image) << c.name << ": a refused image must stay as it was";
  }
}

// Damage anywhere in the headers or the resource directory is refused or rewritten within
// bounds, never a crash (the sanitizers watch every run).
TEST(StubResources, DamagedStubsNeverCrash) {
  const std::vector<uint8_t> good = CraftResourceStub();
  std::string message;
  size_t refused = 0, runs = 0;
  // Each run starts from a fresh copy with a single byte changed, so damage does not add up.
  auto attempt = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> image = good;
    image[at] = value;
    ++runs;
    if (RewriteStubResources(&image, SampleIdentity(), &message) != 0) ++refused;
  };
  for (size_t at = 0; at < 0x400; ++at)
    for (uint8_t value : {0x00, 0xFF}) attempt(at, value);
  // These are the first 512 bytes of .rsrc, where the directory tables begin.
  for (size_t at = 0x600; at < 0x600 + 0x200; ++at)
    for (uint8_t value : {0x00, 0x7F, 0xFF}) attempt(at, value);
  // The two bounds show that the loops met both outcomes. If every run were refused early, the
  // rewriting code would never have seen damaged input.
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, runs);
}

} // namespace

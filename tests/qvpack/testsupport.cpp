// testsupport.cpp: helpers for the packer's tests.
#include "testsupport.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "sevenzip/archives.h"
#include "coreoperations.h"
#include "host/hostfiles.h"
#include "pe/resourcecontent.h"
#include "pe/resourcetree.h"

// Builds PE images, icons and build inputs byte by byte, and gives tests the means to write them
// to disk, run programs on them and read back the results. The image builders start from
// CraftPeHead, overwrite header fields at fixed offsets and then append section data, so offsets
// in the headers and the order of appending have to agree. WriteBuildInputs turns those images
// into a folder that qvpack can build from, and WritePackerFolder adds the program itself.
// RunProgram carries the external commands, 7zz included. Failures are mostly reported through
// gtest, not returned.
std::vector<uint8_t> CraftStubImage(const std::vector<CraftedSection> &sections, size_t length) {
  std::vector<uint8_t> image = CraftPeHead(sections);
  image.resize(length, 0xCC);
  return image;
}

// The second field, 0x10, is the block's size: 8 bytes of header and four 2-byte entries, so it
// changes with the number of entries. An entry holds its type in the top 4 bits and the offset in
// the page below: 0x3004 is type 3 at 0x1004. CraftResourceStub's .text covers both addresses.
std::vector<uint8_t> CraftedRelocations() {
  // One block for page 0x1000 with two HIGHLOW entries and a padding entry.
  return {0x00, 0x10, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x30, 0x08, 0x30, 0x00, 0x00, 0x00, 0x00};
}

// An array, not a pointer: CraftResourceStub takes its length with sizeof, less the closing 0.
static const char kCraftedManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <assemblyIdentity type=\"win32\" name=\"qvsfx.package\" version=\"3.2.0.0\" processorArchitecture=\"x86\"/>\n"
    "  <dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
    "version=\"6.0.0.0\" processorArchitecture=\"x86\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
    "</dependentAssembly></dependency>\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/></requestedPrivileges></security></trustInfo>\n"
    "</assembly>\n";

// An icon's DIB states twice its height, as the AND mask follows the colour rows. The mask's size
// * 4 bytes hold for sizes up to 32, where a mask row fits in 4 bytes: size 16 gives 40 + 1024 +
// 64 = 1128 bytes.
static std::vector<uint8_t> CraftDib(int size) {
  std::vector<uint8_t> dib(40 + size * size * 4 + size * 4, 0x55);
  PutLe32(&dib, 0, 40);
  PutLe32(&dib, 4, (uint32_t)size);
  PutLe32(&dib, 8, (uint32_t)(2 * size));
  PutLe16(&dib, 12, 1);
  PutLe16(&dib, 14, 32);
  return dib;
}

static void AppendPngChunk(std::vector<uint8_t> *png, const char *kind, const std::vector<uint8_t> &data) {
  for (int i = 0; i < 4; ++i) png->push_back((uint8_t)(data.size() >> (24 - 8 * i)));
  // The CRC covers the kind and the data but not the length before them, so its start is noted
  // after the length is written.
  size_t start = png->size();
  png->insert(png->end(), kind, kind + 4);
  png->insert(png->end(), data.begin(), data.end());
  uLong crc = crc32(0, &(*png)[start], (uInt)(png->size() - start));
  for (int i = 0; i < 4; ++i) png->push_back((uint8_t)(crc >> (24 - 8 * i)));
}

// A whole RGBA PNG of one colour, its size made up with a tEXt chunk; where bytes cannot
// hold that, the signature and IHDR alone padded with zeros, enough for the icon parser.
static std::vector<uint8_t> CraftPng(size_t bytes, uint8_t width) {
  uint32_t side = width == 0 ? 256 : width;
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header(13, 0);
  // PNG numbers are big-endian; width and height get the same four bytes, as the picture is
  // square.
  for (int i = 0; i < 4; ++i) header[i] = header[4 + i] = (uint8_t)(side >> (24 - 8 * i));
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  AppendPngChunk(&png, "IHDR", header);
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < side; ++y) {
    // Each row starts with its filter type, 0 for none; a picture of side 32 thus has 32 * 129 =
    // 4128 bytes before compression.
    rows.push_back(0);
    for (uint32_t x = 0; x < side; ++x) rows.insert(rows.end(), {40, 90, 200, 255});
  }
  std::vector<uint8_t> packed(compressBound(rows.size()));
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, rows.data(), rows.size(), 9);
  packed.resize(packedSize);
  const size_t chunkOverhead = 12, textOverhead = chunkOverhead + 8; // "Comment" and its 0
  // The text chunk takes up whatever is left. With 300 bytes wanted and 100 of packed rows, the
  // text is 300 - 33 - 12 - 100 - 24 = 131 bytes, and the chunks add up to 33 + 143 + 112 + 12 =
  // 300. The test leaves room for at least the 8 bytes of the keyword, so the resize below cannot
  // cut it or wrap below zero.
  if (png.size() + chunkOverhead + packed.size() + textOverhead + chunkOverhead <= bytes) {
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.resize(bytes - png.size() - chunkOverhead - packed.size() - 2 * chunkOverhead, 'x');
    AppendPngChunk(&png, "tEXt", text);
    AppendPngChunk(&png, "IDAT", packed);
    AppendPngChunk(&png, "IEND", {});
    return png;
  }
  // The signature's 8 bytes and IHDR's 25 make 33; a smaller request still gets the whole header.
  png.resize(std::max<size_t>(bytes, 33), 0);
  return png;
}

std::vector<uint8_t> CraftIcon(size_t pngBytes, uint8_t pngWidth) {
  std::vector<uint8_t> dib = CraftDib(16), png = CraftPng(pngBytes, pngWidth);
  std::vector<uint8_t> ico(6 + 2 * 16, 0);
  PutLe16(&ico, 2, 1);
  PutLe16(&ico, 4, 2);
  const std::vector<uint8_t> *images[2] = {&dib, &png};
  uint8_t sizes[2] = {16, pngWidth};
  for (int i = 0; i < 2; ++i) {
    size_t entry = 6 + 16 * i;
    ico[entry] = sizes[i];
    ico[entry + 1] = sizes[i];
    PutLe16(&ico, entry + 4, i == 0 ? 1 : 0); // the PNG's entry leaves planes and bits to the image
    PutLe16(&ico, entry + 6, i == 0 ? 32 : 0);
    PutLe32(&ico, entry + 8, (uint32_t)images[i]->size());
    // The image's offset is the file's size so far, so it must be stored before the image is
    // appended: the DIB lands at 38, the PNG at 38 + 1128 = 1166.
    PutLe32(&ico, entry + 12, (uint32_t)ico.size());
    ico.insert(ico.end(), images[i]->begin(), images[i]->end());
  }
  return ico;
}

std::vector<uint8_t> CraftLibrary(const std::vector<std::string> &exports, uint16_t fileFlags, bool wide) {
  std::vector<std::string> names = exports;
  // The export name table has to be in ascending order because the loader looks names up by binary
  // search.
  std::sort(names.begin(), names.end());
  // .edata at 0x1000 (file 0x400): the directory, the address, name and ordinal tables,
  // then the names; every address points at the section's last byte, a "ret".
  const uint32_t rva = 0x1000, count = (uint32_t)names.size();
  // For three exports the tables lie at 0x1028, 0x1034 and 0x1040, and the names start at 0x1046.
  // The 10 bytes per export reserved below are 4 for the address, 4 for the name's address and 2
  // for the ordinal.
  const uint32_t functions = rva + 40, nameTable = functions + 4 * count, ordinals = nameTable + 4 * count;
  std::vector<uint8_t> edata(40 + 10 * count, 0);
  PutLe32(&edata, 16, 1);     // ordinal base
  PutLe32(&edata, 20, count); // addresses
  PutLe32(&edata, 24, count); // names
  PutLe32(&edata, 28, functions);
  PutLe32(&edata, 32, nameTable);
  PutLe32(&edata, 36, ordinals);
  for (uint32_t i = 0; i < count; ++i) {
    PutLe32(&edata, nameTable - rva + 4 * i, rva + (uint32_t)edata.size());
    PutLe16(&edata, ordinals - rva + 2 * i, (uint16_t)i);
    edata.insert(edata.end(), names[i].begin(), names[i].end());
    edata.push_back(0);
  }
  // The extra 1 keeps a byte free for the "ret" behind the names. With 512 bytes used, raw becomes
  // 1024; without it the "ret" would overwrite the last name's closing 0.
  const uint32_t raw = (uint32_t)((edata.size() + 1 + 0x1FF) & ~0x1FFu);
  // The addresses can be filled in only now, since they depend on the rounded size.
  for (uint32_t i = 0; i < count; ++i) PutLe32(&edata, 40 + 4 * i, rva + raw - 1);
  std::vector<uint8_t> image = CraftPeHead({{0x400, raw}});
  image.resize(0x400);
  const size_t pe = 0x80, optional = pe + 24;
  if (wide) {
    PutLe16(&image, pe + 4, 0x8664);
    PutLe16(&image, optional, 0x20B);
  }
  PutLe16(&image, pe + 22, fileFlags);
  PutLe32(&image, optional + 16, rva + raw - 1); // entry point: the "ret"
  PutLe32(&image, optional + 28, 0x10000000);
  PutLe32(&image, optional + 32, 0x1000);
  PutLe32(&image, optional + 36, 0x200);
  // Leaves one page for the section, so .edata has to fit in 0x1000 bytes.
  PutLe32(&image, optional + 56, rva + 0x1000);
  PutLe32(&image, optional + 60, 0x400);
  PutLe32(&image, optional + 92, 16);
  PutLe32(&image, optional + 96, rva);
  // Taken before edata is padded: the "ret" then lies outside the export directory's range. An
  // export address inside that range would be read as a forwarder's text, not as code.
  PutLe32(&image, optional + 100, (uint32_t)edata.size());
  const size_t section = pe + 248;
  memcpy(&image[section], ".edata\0", 8);
  PutLe32(&image, section + 8, raw);
  PutLe32(&image, section + 12, rva);
  PutLe32(&image, section + 36, 0x60000020);
  edata.resize(raw, 0);
  edata.back() = 0xC3;
  image.insert(image.end(), edata.begin(), edata.end());
  return image;
}

std::vector<std::string> CoreOperationNames() {
  std::vector<std::string> names;
  // The names stand one after another, each closed by a 0, and an empty one ends the list:
  // "a\0bc\0\0" gives "a" and "bc".
  for (const char *name = kCoreOperationNames; *name != 0; name += strlen(name) + 1) names.push_back(name);
  return names;
}

std::vector<uint8_t> CraftCoreLibrary() { return CraftLibrary(CoreOperationNames()); }

std::vector<uint8_t> CraftResourceStub() {
  const uint32_t textRva = 0x1000, resourceRva = 0x2000;
  std::vector<ResourceItem> items;
  std::u16string strings[kStringBlockSize] = {
      u"Varnel 3.2", u"Fatal Error", u"Cannot create temporary folder: the program will exit.",
      u"Cannot create temporary runtime: the program will exit.",
      u"This program has got corrupted internal data: it will exit. Please obtain a new copy."};
  // String block 1 holds strings 0 to 15, so an index in the array is also the string's id.
  items.push_back({ResourceId(6), ResourceId(1), 1033, 0, BuildStringBlock(strings)});
  items.push_back({ResourceId(3), ResourceId(1), 0, 0, CraftDib(16)});
  items.push_back({ResourceId(3), ResourceId(2), 0, 0, CraftDib(32)});
  std::vector<uint8_t> group = {0, 0, 1, 0, 2, 0};
  for (int i = 0; i < 2; ++i) {
    uint8_t side = (uint8_t)(16 << i);
    // A group entry is an icon file's entry with the 4-byte offset replaced by a 2-byte icon id.
    // The ids 1 and 2 must match the type 3 items above, and so must the sizes stored at offset 8.
    std::vector<uint8_t> entry = {side, side, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, (uint8_t)(i + 1), 0};
    PutLe32(&entry, 8, (uint32_t)CraftDib(side).size());
    group.insert(group.end(), entry.begin(), entry.end());
  }
  items.push_back({ResourceId(14), ResourceText(u"MAINICON"), 0, 0, group});
  VersionFacts facts = {{3, 2, 0, 0}, u"3.2.0.0", u"Varnel 3.2", u"Varnel Software", u"qvstub", u"setup.exe"};
  items.push_back({ResourceId(16), ResourceId(1), 0, 0, BuildVersionBlock(facts)});
  items.push_back({ResourceId(24), ResourceId(1), 0, 0,
                   std::vector<uint8_t>(kCraftedManifest, kCraftedManifest + sizeof kCraftedManifest - 1)});
  std::vector<uint8_t> resources = BuildResourceSection(items, resourceRva);
  std::vector<uint8_t> relocations = CraftedRelocations();

  const uint32_t resourceRaw = (uint32_t)((resources.size() + 0x1FF) & ~0x1FFu);
  // File sizes round to 0x200, addresses to 0x1000. Resources of 0x1234 bytes take 0x1400 in the
  // file and 0x2000 in memory, which puts .reloc at 0x4000 and the image's end at 0x5000.
  const uint32_t relocationRva = resourceRva + ((resourceRaw + 0xFFF) & ~0xFFFu);
  std::vector<uint8_t> image = CraftPeHead({{0x400, 0x200}, {0x600, resourceRaw}, {0x600 + resourceRaw, 0x200}});
  image.resize(0x400);
  const size_t pe = 0x80, optional = pe + 24, table = pe + 248;
  PutLe16(&image, pe + 22, 0x0102);                // executable, 32-bit
  PutLe32(&image, optional + 8, resourceRaw + 0x200); // initialized data
  PutLe32(&image, optional + 16, textRva);         // entry point
  PutLe32(&image, optional + 28, 0x400000);
  PutLe32(&image, optional + 32, 0x1000);
  PutLe32(&image, optional + 36, 0x200);
  PutLe16(&image, optional + 40, 4);
  PutLe16(&image, optional + 48, 4);
  PutLe32(&image, optional + 56, relocationRva + 0x1000);
  PutLe32(&image, optional + 60, 0x400);
  PutLe16(&image, optional + 68, 2); // GUI
  PutLe32(&image, optional + 92, 16);
  // Data directories are 8 bytes each, address then size; number 2 is for resources, number 5 for
  // relocations. The sizes are those without file padding.
  PutLe32(&image, optional + 96 + 8 * 2, resourceRva);
  PutLe32(&image, optional + 96 + 8 * 2 + 4, (uint32_t)resources.size());
  PutLe32(&image, optional + 96 + 8 * 5, relocationRva);
  PutLe32(&image, optional + 96 + 8 * 5 + 4, (uint32_t)relocations.size());
  const char *names[3] = {".text", ".rsrc", ".reloc"};
  const uint32_t virtualSizes[3] = {0x10, (uint32_t)resources.size(), (uint32_t)relocations.size()};
  const uint32_t addresses[3] = {textRva, resourceRva, relocationRva};
  const uint32_t flags[3] = {0x60000020, 0x40000040, 0x42000040};
  for (int i = 0; i < 3; ++i) {
    size_t entry = table + 40 * i;
    // Clears the whole 8-byte name, as the copy below writes no closing 0.
    memset(&image[entry], 0, 8);
    memcpy(&image[entry], names[i], strlen(names[i]));
    PutLe32(&image, entry + 8, virtualSizes[i]);
    PutLe32(&image, entry + 12, addresses[i]);
    PutLe32(&image, entry + 36, flags[i]);
  }
  // From here on each resize pads up to the file offset given to CraftPeHead for the next section,
  // so the order of these steps is fixed.
  image.resize(0x600, 0xC3); // .text: ret
  image.insert(image.end(), resources.begin(), resources.end());
  image.resize(0x600 + resourceRaw, 0);
  image.insert(image.end(), relocations.begin(), relocations.end());
  image.resize(0x600 + resourceRaw + 0x200, 0);
  return image;
}

ScratchFolder::ScratchFolder() {
  if (MakeTempFolder(&path) != 0) ADD_FAILURE() << "cannot create a temporary folder";
}

void RemoveTree(const std::string &path) {
  std::error_code error;
  // The overload with an error code does not throw, which matters as the destructor below calls
  // this.
  std::filesystem::remove_all(path, error);
  if (error) ADD_FAILURE() << "cannot remove " << path << ": " << error.message();
}

// Copies of the object share the path, so the first one to go away takes the folder with it.
ScratchFolder::~ScratchFolder() {
  if (!path.empty()) RemoveTree(path);
}

std::string ScratchFolder::operator/(const std::string &name) const {
  // An absolute name replaces the folder instead of being appended to it.
  return (std::filesystem::path(path) / name).string();
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
  // A failed open also makes the stream bad, so one check covers both. The assertion leaves just
  // this function; the caller goes on.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void WriteText(const std::string &path, const std::string &text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty vector and no test failure, the same as an empty
// file.
std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string &path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

static void ReadAll(int fd, std::string *text) {
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, (size_t)got);
}

int RunProgram(const std::string &program, const std::vector<std::string> &arguments, std::string *output,
               std::string *errorOutput) {
  output->clear();
  if (errorOutput) errorOutput->clear();
  // Both go to files: reading two pipes one after the other could dead-lock.
  ScratchFolder scratch;
  std::string outPath = scratch / "stdout", errPath = scratch / "stderr";
  pid_t child = fork();
  if (child == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Without errorOutput both streams share one open file and its position, so neither overwrites
    // the other's text.
    int err = errorOutput ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : out;
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // A name without a slash is looked up in PATH, which is how "7zz" and "cp" are found.
    execvp(program.c_str(), argv.data());
    // Reached only when the program could not be started; the caller then sees 127. _exit leaves
    // out the exit handlers and buffered output the child copied from the test process.
    _exit(127);
  }
  int status = 0;
  // The files are read after the child has ended, when its output is complete.
  waitpid(child, &status, 0);
  int fd = open(outPath.c_str(), O_RDONLY);
  if (fd >= 0) {
    ReadAll(fd, output);
    close(fd);
  }
  if (errorOutput) {
    fd = open(errPath.c_str(), O_RDONLY);
    if (fd >= 0) {
      ReadAll(fd, errorOutput);
      close(fd);
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunSevenZipCommand(const std::vector<std::string> &arguments, std::string *output) {
  return RunProgram("7zz", arguments, output);
}

std::string ListedEntry::Get(const std::string &key) const {
  for (const auto &field : fields)
    if (field.first == key) return field.second;
  // A missing key yields a text that shows up in a failed comparison, naming the key.
  return "<missing " + key + ">";
}

std::vector<ListedEntry> ListArchive(const std::string &archivePath, std::string *archiveInfo) {
  std::string output;
  std::vector<ListedEntry> entries;
  if (RunSevenZipCommand({"l", "-slt", archivePath}, &output) != 0) {
    ADD_FAILURE() << "7zz l -slt " << archivePath << " failed:\n" << output;
    return entries;
  }
  size_t dashes = output.find("\n----------\n");
  // Done before the check for the dashes: without them the whole output is the archive's
  // information and no entries follow.
  if (archiveInfo) *archiveInfo = output.substr(0, dashes);
  if (dashes == std::string::npos) return entries;
  std::istringstream lines(output.substr(dashes + 12));
  std::string line;
  bool inEntry = false;
  while (std::getline(lines, line)) {
    // The first " = " splits the line, so a value may contain another: "Path = a = b" gives "Path"
    // and "a = b".
    size_t equals = line.find(" = ");
    if (line.empty() || equals == std::string::npos) {
      inEntry = false;
      continue;
    }
    // An entry is added at its first pair, not at the blank line, so several blank lines in a row
    // make no empty entries.
    if (!inEntry) entries.emplace_back();
    inEntry = true;
    entries.back().fields.emplace_back(line.substr(0, equals), line.substr(equals + 3));
  }
  return entries;
}

void WritePackerFolder(const std::string &bin, const std::string &payload, std::string *qvpack) {
  // mkdir fails on an existing folder, so bin has to be new; WriteBuildInputs then needs it to
  // exist.
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  *qvpack = bin + "/qvpack";
  std::string output;
  ASSERT_EQ(RunProgram("cp", {QVPACK_EXECUTABLE, *qvpack}, &output), 0) << output;
  WriteBuildInputs(bin, payload);
}

void WriteBuildInputs(const std::string &bin, const std::string &payload) {
  ASSERT_EQ(mkdir((bin + "/runtime").c_str(), 0755), 0);
  WriteBytes(bin + "/qvstub.exe", CraftResourceStub());
  WriteBytes(bin + "/QVCore.dll", CraftCoreLibrary());
  // Each data file contains its own name, so its content tells which file it is.
  for (const char *name : kRuntimeDataFiles) WriteText(bin + "/runtime/" + name, name);
  ASSERT_EQ(mkdir(payload.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((payload + "/Pkg").c_str(), 0755), 0);
  WriteText(payload + "/Pkg/Product.msi", std::string(3000, 'm'));
  WriteText(payload + "/Pkg/Data1.cab", std::string(5000, 'd'));
}

// test_runtimearchive.cpp: the signature search for the runtime archive and the entry
// name check.
#include <gtest/gtest.h>

#include <vector>

#include "packageformat.h"
#include "archivesession.h"
#include "crc32.h"
#include "entryname.h"
#include "entrynamecases.h"
#include "pathhelpers.h"
#include "runtimesearch.h"
#include "testutil.h"

namespace {

// A 32-byte 7z start header; with goodCrc false its CRC does not match.
std::vector<unsigned char> StartHeader(bool goodCrc) {
  std::vector<unsigned char> header(kSevenZipStartHeaderSize, 0);
  for (int i = 0; i < kSevenZipSignatureSize; ++i) header[i] = kSevenZipSignature[i];
  header[7] = 4;
  for (int i = 12; i < 32; ++i) header[i] = (unsigned char)(i * 7);
  UInt32 crc = Crc32Compute(header.data() + 12, 20);
  if (!goodCrc) crc ^= 1;
  for (int i = 0; i < 4; ++i) header[8 + i] = (unsigned char)(crc >> (8 * i));
  return header;
}

struct SearchResult {
  bool found;
  uint64_t offset;
};

SearchResult Search(const std::vector<unsigned char> &bytes, uint64_t start) {
  ScratchFolder scratch;
  std::wstring path = scratch / L"package.bin";
  EXPECT_TRUE(WriteBytes(path, bytes));
  CSzFile file;
  File_Construct(&file);
  EXPECT_EQ(0, InFile_OpenW(&file, path.c_str()));
  Int64 position = (Int64)start;
  EXPECT_EQ(0, File_Seek(&file, &position, SZ_SEEK_SET));
  ByteSource source = {[](void *context, uint8_t *buffer, size_t *size) {
                         return File_Read((CSzFile *)context, buffer, size) == 0 ? 0 : 1;
                       },
                       &file};
  static uint8_t window[kSearchWindowSize];
  SearchResult result = {false, 0};
  result.found = FindRuntimeArchive(&source, start, window, sizeof window, &result.offset);
  File_Close(&file);
  return result;
}

} // namespace

TEST(RuntimeArchiveSearch, FindsTheFirstStartHeaderWithAMatchingCrc) {
  ArchiveBuildCrcTables();
  std::vector<unsigned char> good = StartHeader(true), bad = StartHeader(false);
  struct Case {
    const char *what;
    size_t junkBefore;      // bytes from the start position to the header
    bool badHeaderFirst;    // a signature with a wrong CRC comes first
    uint64_t start;
  } cases[] = {
      {"right at the start position", 0, false, 100},
      {"behind junk", 5000, false, 100},
      {"straddling the first window", 32768 - 10, false, 0},
      {"straddling a later window", 3 * 32768 - 40, false, 0},
      {"behind a signature whose CRC does not match", 300, true, 0},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> bytes(c.start, 0x55);
    if (c.badHeaderFirst) bytes.insert(bytes.end(), bad.begin(), bad.end());
    bytes.resize(c.start + c.junkBefore, 0x37); // '7' bytes: false starts everywhere
    bytes.insert(bytes.end(), good.begin(), good.end());
    bytes.resize(bytes.size() + 100, 0);
    SearchResult result = Search(bytes, c.start);
    EXPECT_TRUE(result.found) << c.what;
    EXPECT_EQ(c.start + c.junkBefore, result.offset) << c.what;
  }
}

TEST(RuntimeArchiveSearch, FailsWithoutAnArchive) {
  ArchiveBuildCrcTables();
  std::vector<unsigned char> bytes(100000, 0x37);
  std::vector<unsigned char> bad = StartHeader(false);
  bytes.insert(bytes.begin() + 5000, bad.begin(), bad.end());
  EXPECT_FALSE(Search(bytes, 0).found);
  // A start header that ends exactly at the end of the file is never complete in the
  // window with one more byte behind it, as the search requires.
  EXPECT_FALSE(Search(StartHeader(true), 0).found);
  // A start position beyond the end of the file.
  EXPECT_FALSE(Search(std::vector<unsigned char>(64, 0), 1000).found);
}

TEST(RuntimeArchiveSearch, EntryNamesMustStayInsideTheFolder) {
  struct Case {
    const wchar_t *name;
    bool contained;
  } cases[] = {
      {L"QVCore.dll", true},       {L"x/y/z.txt", true},      {L"a..b/c", true},
      {L"..", false},              {L"../evil.dll", false},   {L"x/../../evil.dll", false},
      {L"x\\..\\evil.dll", false}, {L"/etc/evil", false},     {L"\\evil", false},
      {L"C:evil.dll", false},      {L"C:\\evil.dll", false},  {L"file.txt:stream", false},
      {L"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(c.contained, CheckEntryName((const char16_t *)c.name) == kEntryNameOk) << c.name;
}

// The shared table of entry names, under Windows: the rule gives each name its verdict,
// and every name it accepts is one Windows creates where the table says it lands.
TEST(RuntimeArchiveSearch, TheSharedTableOfEntryNames) {
  std::vector<EntryNameCase> cases;
  std::string message;
  ASSERT_TRUE(ReadEntryNameCases(QV_ENTRY_NAME_CASES, &cases, &message)) << message;
  for (const EntryNameCase &c : cases) {
    std::wstring name(c.name.begin(), c.name.end());
    EXPECT_EQ(c.expected, CheckEntryName((const char16_t *)name.c_str()))
        << "line " << c.line << ": " << ShowName(c.name);
    if (c.expected != kEntryNameOk) continue;
    ScratchFolder scratch;
    std::wstring path = scratch.path + name;
    for (wchar_t &unit : path)
      if (unit == L'/') unit = L'\\';
    std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    CreateFolderPath(folder.c_str());
    EXPECT_TRUE(WriteBytes(path, {'x'})) << "line " << c.line << ": " << ShowName(c.name);
    std::u16string lands = c.lands.empty() ? c.name : c.lands;
    std::wstring landed = scratch.path + std::wstring(lands.begin(), lands.end());
    for (wchar_t &unit : landed)
      if (unit == L'/') unit = L'\\';
    EXPECT_EQ(1u, ReadBytes(landed).size()) << "line " << c.line << ": " << ShowName(c.name);
  }
}

// test_pathhelpers.cpp: separators, existence tests and folder creation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pathhelpers.h"
#include "testutil.h"

TEST(PathHelpers, FileNamePartAndStripFileName) {
  struct Case {
    const wchar_t *path, *name, *folder;
  } cases[] = {
      {L"C:\\a\\b.txt", L"b.txt", L"C:\\a"},
      {L"a\\b/c", L"b/c", L"a"},        // slashes after the last backslash do not count
      {L"a/b/c", L"c", L"a/b"},
      {L"C:name", L"name", L"C:"},      // drive-relative: the colon stays
      {L"C:\\setup.exe", L"setup.exe", L"C:"},
      {L"name", L"name", L""},
      {L"", L"", L""},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(c.name, FileNamePart(c.path)) << c.path;
    wchar_t buffer[64];
    lstrcpyW(buffer, c.path);
    StripFileName(buffer);
    EXPECT_STREQ(c.folder, buffer) << c.path;
  }
}

TEST(PathHelpers, AddTrailingBackslash) {
  struct Case {
    const wchar_t *in, *out;
  } cases[] = {{L"C:\\a", L"C:\\a\\"}, {L"C:\\a\\", L"C:\\a\\"}, {L"", L"\\"}, {L"a/", L"a/\\"}};
  for (const Case &c : cases) {
    wchar_t buffer[16];
    lstrcpyW(buffer, c.in);
    AddTrailingBackslash(buffer);
    EXPECT_STREQ(c.out, buffer) << c.in;
  }
}

TEST(PathHelpers, ExistenceAndFolderTests) {
  ScratchFolder scratch;
  std::wstring file = scratch / L"file.txt";
  std::wstring folder = scratch / L"sub";
  ASSERT_TRUE(WriteBytes(file, {1, 2, 3}));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));

  EXPECT_TRUE(PathExists(file.c_str()));
  EXPECT_TRUE(PathExists(folder.c_str()));
  EXPECT_FALSE(PathExists((folder + L"\\").c_str())); // a directory search rejects a trailing backslash
  EXPECT_FALSE(PathExists((scratch / L"missing").c_str()));
  EXPECT_TRUE(PathExists((scratch / L"*.txt").c_str()));

  EXPECT_TRUE(IsFolder(folder.c_str()));
  EXPECT_FALSE(IsFolder(file.c_str()));
  EXPECT_FALSE(IsFolder((scratch / L"missing").c_str()));
}

TEST(PathHelpers, CreateFolderPathCreatesEveryMissingLevel) {
  ScratchFolder scratch;
  std::wstring deep = scratch / L"one\\two\\three";
  // The drive and the scratch folder exist already: their failures stay in the result,
  // though the three new levels were created.
  EXPECT_NE(0, CreateFolderPath(deep.c_str()));
  EXPECT_TRUE(IsFolder(deep.c_str()));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, CreateFolderPath(deep.c_str()));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, CreateFolderPath((deep + L"\\").c_str()));
}

std::vector<std::wstring> g_createdFolders;

TEST(PathHelpers, CreateFolderPathReportsExactlyTheFoldersItCreates) {
  ScratchFolder scratch;
  CreateFolderPath((scratch / L"one").c_str());
  g_createdFolders.clear();
  SetFolderCreatedHook([](const wchar_t *folder) { g_createdFolders.push_back(folder); });
  CreateFolderPath((scratch / L"one\\two\\three").c_str());
  CreateFolderPath((scratch / L"one\\two").c_str());
  SetFolderCreatedHook(nullptr);
  CreateFolderPath((scratch / L"other").c_str());
  std::vector<std::wstring> expected = {scratch / L"one\\two\\", scratch / L"one\\two\\three\\"};
  EXPECT_EQ(expected, g_createdFolders);
}

TEST(PathHelpers, CreateFolderPathRefusesATooLongPath) {
  ScratchFolder scratch;
  std::wstring tooLong = scratch.path + std::wstring(260, L'x');
  EXPECT_NE(0, CreateFolderPath(tooLong.c_str()));
  EXPECT_FALSE(PathExists((scratch / L"x*").c_str()));
}

// Long paths go to the system whole, behind \\?\ or \\?\UNC\; short ones, and those
// that are no drive or share path, as they are.
TEST(PathHelpers, SystemPathFormTakesLongPathsWhole) {
  std::wstring parts = std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') + L"\\" + std::wstring(40, L'c');
  struct Case {
    std::wstring path;
    std::wstring expected; // empty: the path itself, unchanged
  } cases[] = {
      {L"C:\\short\\path.txt", L""},
      {L"C:\\" + std::wstring(243, L'x'), L""}, // 246 units: still plain
      {L"C:\\" + std::wstring(245, L'x'), L"\\\\?\\C:\\" + std::wstring(245, L'x')},
      {L"C:\\" + parts, L"\\\\?\\C:\\" + parts},
      // What the plain form would resolve, the whole form resolves first.
      {L"C:/skip\\..\\" + parts + L"/.", L"\\\\?\\C:\\" + parts},
      {L"\\\\server\\share\\" + parts, L"\\\\?\\UNC\\server\\share\\" + parts},
      {L"\\\\?\\C:\\" + parts, L""},
      {L"relative\\" + parts, L""},
  };
  for (const Case &c : cases) {
    wchar_t buffer[kSystemPathUnits];
    const wchar_t *form = SystemPathForm(c.path.c_str(), buffer);
    if (c.expected.empty())
      EXPECT_EQ(c.path.c_str(), form) << c.path;
    else
      EXPECT_EQ(c.expected, std::wstring(form)) << c.path;
  }
  // A path of the whole buffers, on a share: its whole form still fits.
  std::wstring share = L"\\\\server\\share";
  while (share.size() + 201 <= kWholePathUnits - 1) share += L"\\" + std::wstring(200, L's');
  share += L"\\" + std::wstring(kWholePathUnits - 2 - share.size(), L't');
  ASSERT_EQ(size_t(kWholePathUnits - 1), share.size());
  wchar_t buffer[kSystemPathUnits];
  EXPECT_EQ(L"\\\\?\\UNC" + share.substr(1), std::wstring(SystemPathForm(share.c_str(), buffer)));
}

// Folders far past MAX_PATH: created level by level, found, and refused only beyond the
// buffers.
TEST(PathHelpers, FolderPathsUpToTheBuffersAreCreated) {
  ScratchFolder scratch;
  std::wstring deep = scratch.path;
  while (deep.size() < 600) deep += std::wstring(100, L'f') + L"\\";
  CreateFolderPath((deep + L"last").c_str());
  EXPECT_TRUE(IsFolder((deep + L"last").c_str()));
  EXPECT_TRUE(PathExists((deep + L"l*").c_str()));
  std::wstring beyond = deep;
  while (beyond.size() < kWholePathUnits) beyond += std::wstring(100, L'g') + L"\\";
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, CreateFolderPath(beyond.c_str()));
  EXPECT_FALSE(PathExists((deep + L"g*").c_str()));
}

TEST(PathHelpers, TextCopiesRefuseWhatDoesNotFit) {
  wchar_t buffer[4];
  EXPECT_TRUE(CopyText(buffer, 4, L"abc"));
  EXPECT_FALSE(AppendText(buffer, 4, L"d"));
  EXPECT_STREQ(L"abc", buffer);
  EXPECT_FALSE(CopyText(buffer, 4, L"abcd"));
  EXPECT_STREQ(L"", buffer);
}

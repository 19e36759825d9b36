// test_destinationcheck.cpp: destinations made whole from the start directory, and the
// reasons a destination is refused before anything is extracted into it.
#include <gtest/gtest.h>

#include <string>

#include "destinationcheck.h"
#include "pathhelpers.h"
#include "testutil.h"

TEST(DestinationCheck, RelativeFoldersAreTakenFromTheStartDirectory) {
  struct Case {
    const wchar_t *folder, *full;
  } cases[] = {
      {L"rel\\dir", L"C:\\start\\dir\\rel\\dir"},
      {L"rel/dir/", L"C:\\start\\dir\\rel\\dir"},
      {L"..\\up", L"C:\\start\\up"},
      {L"\\rooted", L"C:\\rooted"},
      {L"D:drive", L"D:\\drive"},
      {L"C:/a/./b/../c", L"C:\\a\\c"},
      {L"C:\\", L"C:\\"},
      {L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
  };
  for (const Case &c : cases) {
    wchar_t full[kWholePathUnits];
    ASSERT_TRUE(ResolveDestination(c.folder, L"C:\\start\\dir", full, kWholePathUnits)) << c.folder;
    EXPECT_STREQ(c.full, full) << c.folder;
  }
}

// A drive letter that names no drive here.
static std::wstring MissingDrive() {
  DWORD drives = GetLogicalDrives();
  for (int letter = 'Q'; letter <= 'Y'; ++letter)
    if ((drives & (1u << (letter - 'A'))) == 0) return std::wstring(1, (wchar_t)letter) + L":\\nodrive";
  return L"";
}

TEST(DestinationCheck, RefusalsNameTheirReasonAndCreateNothing) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteBytes(scratch / L"file", {'x'}));
  std::wstring longPath = scratch.path + std::wstring(300, L'a') + L"\\" + std::wstring(250, L'b');
  std::wstring missing = MissingDrive();
  ASSERT_FALSE(missing.empty());
  struct Case {
    std::wstring folder;
    int result;
  } cases[] = {
      {scratch / L"new\\deeper", kDestinationOk},
      {scratch / L"new", kDestinationOk}, // exists now
      {scratch / L"Orbit<Notes>|x", kDestinationInvalid},
      {scratch / L"a\"b", kDestinationInvalid},
      {scratch / L"sub\\con", kDestinationInvalid},
      {scratch / L"nul.txt\\x", kDestinationInvalid},
      {scratch / L"a:b", kDestinationInvalid},
      {missing, kDestinationNoDrive},
      {scratch / L"file", kDestinationNotFolder},
      {scratch / L"file\\below", kDestinationNotFolder},
      {longPath, kDestinationTooLong},
      {scratch / std::wstring(256, L'p'), kDestinationTooLong},
  };
  for (const Case &c : cases) {
    wchar_t full[kWholePathUnits];
    DWORD error = 1;
    EXPECT_EQ(c.result, CheckDestination(c.folder.c_str(), L"C:\\", 0, full, kWholePathUnits, &error)) << c.folder;
    if (c.result == kDestinationOk) {
      EXPECT_TRUE(IsFolder(full)) << c.folder;
      EXPECT_EQ(0u, error);
    }
  }
  // Only what the accepted cases asked for was made.
  EXPECT_TRUE(IsFolder((scratch / L"new\\deeper").c_str()));
  EXPECT_FALSE(PathExists((scratch / L"sub").c_str()));
  EXPECT_FALSE(PathExists((scratch / L"Orbit").c_str()));
}

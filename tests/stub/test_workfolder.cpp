// test_workfolder.cpp: creating the work folder under a fresh name, and removing trees.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <string>

#include "pathhelpers.h"
#include "workfolder.h"
#include "testutil.h"

namespace {

// Tick counts the tests control: the first call gives g_firstTick, every later one
// g_laterTick; g_tickCalls counts the calls.
DWORD g_firstTick, g_laterTick;
int g_tickCalls;
// Has the signature of GetTickCount, so CreateWorkFolder can take it as its clock. Each test must
// reset g_tickCalls to 0 first, or its first call would already return g_laterTick.
DWORD WINAPI ScriptedTicks(void) { return g_tickCalls++ == 0 ? g_firstTick : g_laterTick; }

// Sets the ninth unit itself, so the text ends properly whether or not WriteHex8 writes a
// terminator.
std::wstring CandidateName(DWORD seed) {
  wchar_t digits[9];
  WriteHex8(digits, seed);
  digits[8] = 0;
  return std::wstring(L"qv") + digits;
}

// Repeats the seed formula the tests expect of CreateWorkFolder, so the two must change together.
// It mixes in the current thread's number and therefore has to run on the thread that creates the
// folder. The shifts work on 32 bits: tick 0x1234 contributes 0x01234000.
DWORD SeedFor(DWORD tick) {
  return (tick << 12) ^ (GetCurrentThreadId() << 14) ^ GetCurrentProcessId();
}

} // namespace

TEST(WorkFolder, NameIsQvAndEightUpperCaseDigits) {
  wchar_t digits[9] = {};
  WriteHex8(digits, 0x3F0A12C4);
  EXPECT_STREQ(L"3F0A12C4", digits);
  WriteHex8(digits, 255);
  EXPECT_STREQ(L"000000FF", digits);
}

TEST(WorkFolder, ATakenNameCostsOneMoreAttemptAndIsLeftAlone) {
  ScratchFolder temp;
  g_firstTick = 0x1234;
  g_laterTick = 7;
  g_tickCalls = 0;
  // A file takes the first name, since CreateDirectoryW fails on an existing file as it does on a
  // folder. Its one byte later shows that it was not replaced.
  std::wstring stray = temp / CandidateName(SeedFor(0x1234));
  ASSERT_TRUE(WriteBytes(stray, {'x'}));

  wchar_t path[kWholePathUnits];
  lstrcpyW(path, temp.path.c_str());
  // On entry length counts the temporary folder's path with its trailing backslash. On success it
  // has grown by 11: qv, eight digits and a backslash.
  size_t length = temp.path.size();
  ASSERT_TRUE(CreateWorkFolder(path, kWholePathUnits, &length, ScriptedTicks));
  // The next candidate is the old seed plus a fresh tick, here 7, and not a seed computed anew.
  std::wstring expected = temp / CandidateName(SeedFor(0x1234) + 7) + L"\\";
  EXPECT_EQ(expected, std::wstring(path));
  EXPECT_EQ(expected.size(), length);
  EXPECT_TRUE(IsFolder(path));
  EXPECT_EQ(std::vector<unsigned char>{'x'}, ReadBytes(stray));
}

TEST(WorkFolder, GivesUpAfterExactlyOneHundredTakenNames) {
  ScratchFolder temp;
  g_firstTick = 0x42;
  g_laterTick = 0; // every attempt draws the same name
  g_tickCalls = 0;
  // With 0 added each time, this single folder blocks all the attempts.
  ASSERT_TRUE(CreateDirectoryW((temp / CandidateName(SeedFor(0x42))).c_str(), nullptr));

  wchar_t path[kWholePathUnits];
  lstrcpyW(path, temp.path.c_str());
  size_t length = temp.path.size();
  EXPECT_FALSE(CreateWorkFolder(path, kWholePathUnits, &length, ScriptedTicks));
  EXPECT_EQ(1 + 100, g_tickCalls); // the seed, then one more per taken name
  // After a failure length still describes the temporary folder alone.
  EXPECT_EQ(temp.path.size(), length);
}

TEST(WorkFolder, AMissingTemporaryFolderFailsAtTheFirstAttempt) {
  ScratchFolder temp;
  g_firstTick = 1;
  g_laterTick = 1;
  g_tickCalls = 0;
  std::wstring missing = temp / L"missing\\";
  wchar_t path[kWholePathUnits];
  lstrcpyW(path, missing.c_str());
  size_t length = missing.size();
  EXPECT_FALSE(CreateWorkFolder(path, kWholePathUnits, &length, ScriptedTicks));
  // The one call is for the seed. A missing parent fails under whatever name is tried, so no
  // further tick is drawn for a retry.
  EXPECT_EQ(1, g_tickCalls);
  EXPECT_FALSE(PathExists((temp / L"missing").c_str()));
}

TEST(RemoveFolderTree, RemovesNestedFoldersAndProtectedFiles) {
  ScratchFolder temp;
  std::wstring root = temp / L"tree\\";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  CreateFolderPath((root + L"a\\b\\c").c_str());
  // CreateFolderPath gives a nonzero result when upper levels already exist, so success is checked
  // on the disk.
  ASSERT_TRUE(IsFolder((root + L"a\\b\\c").c_str()));
  ASSERT_TRUE(WriteBytes(root + L"a\\b\\c\\deep.txt", {1}));
  ASSERT_TRUE(WriteBytes(root + L"readonly.txt", {2}));
  ASSERT_TRUE(WriteBytes(root + L"a\\hidden.txt", {3}));
  // DeleteFileW refuses a read-only file, so the removal has to clear the attribute first.
  SetFileAttributesW((root + L"readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root + L"a\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  wchar_t path[kWholePathUnits];
  lstrcpyW(path, root.c_str());
  EXPECT_EQ(0, RemoveFolderTree(path, kWholePathUnits));
  EXPECT_EQ(root, std::wstring(path)); // the buffer is left as it was found
  EXPECT_FALSE(PathExists((temp / L"tree").c_str()));
}

TEST(RemoveFolderTree, AnOpenFileStopsTheRemoval) {
  ScratchFolder temp;
  std::wstring root = temp / L"busy\\";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(root + L"held.txt", {1}));
  // Share mode 0 denies every other open, including one for deletion, until the handle is closed.
  HANDLE held = CreateFileW((root + L"held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  wchar_t path[kWholePathUnits];
  lstrcpyW(path, root.c_str());
  EXPECT_NE(0, RemoveFolderTree(path, kWholePathUnits));
  EXPECT_TRUE(PathExists((root + L"held.txt").c_str()));
  // Must come before the scratch folder goes out of scope, or its destructor would fail on the
  // same file.
  CloseHandle(held);
}

TEST(RemoveFolderTree, RefusesNamesThatWouldNotFitTheBuffer) {
  ScratchFolder temp;
  std::wstring root = temp / L"long\\";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  std::wstring name(100, L'n');
  ASSERT_TRUE(WriteBytes(root + name, {1}));
  // A buffer that holds the folder but not folder + name: nothing is cut or overrun.
  size_t capacity = root.size() + 50;
  // Eight marked units lie beyond the stated capacity, so a write past it would show. The name
  // needs 100 units where only 50 are left after the folder.
  std::vector<wchar_t> path(capacity + 8, L'#');
  lstrcpyW(path.data(), root.c_str());
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, RemoveFolderTree(path.data(), capacity));
  EXPECT_EQ(root, std::wstring(path.data()));
  EXPECT_EQ(L'#', path[capacity]);
  EXPECT_TRUE(PathExists((root + name).c_str()));
}

// A junction inside the tree must be removed as a link: what it points to stays.
TEST(RemoveFolderTree, DoesNotFollowAJunction) {
  ScratchFolder temp;
  std::wstring target = temp / L"target";
  std::wstring root = temp / L"withlink\\";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(target + L"\\keep.txt", {9}));
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  std::wstring link = root + L"link";
  ASSERT_TRUE(CreateDirectoryW(link.c_str(), nullptr));

  // Backup semantics are required to open a folder at all, and the reparse flag makes the handle
  // refer to the folder itself and not to a link's target.
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  // Follows the mount point form of REPARSE_DATA_BUFFER, so the order and width of the fields are
  // fixed. Zero initialisation also supplies the terminators of both names.
  struct {
    DWORD tag;
    WORD dataLength, reserved, substituteOffset, substituteLength, printOffset, printLength;
    wchar_t names[600];
  } mountPoint = {};
  // A junction stores its target as an NT path, which needs this prefix before the drive letter.
  std::wstring substitute = L"\\??\\" + target;
  WORD bytes = (WORD)(substitute.size() * sizeof(wchar_t));
  mountPoint.tag = IO_REPARSE_TAG_MOUNT_POINT;
  mountPoint.substituteLength = bytes;
  // The print name is empty and sits just behind the substitute name's terminator.
  mountPoint.printOffset = (WORD)(bytes + sizeof(wchar_t));
  memcpy(mountPoint.names, substitute.c_str(), bytes);
  // Counts the four offset and length fields, the name and two terminators. A substitute of 40
  // characters gives 8 + 80 + 4 = 92, and the call passes 100 because tag, dataLength and reserved
  // add 8.
  mountPoint.dataLength = (WORD)(8 + bytes + 2 * sizeof(wchar_t));
  DWORD returned = 0;
  BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &mountPoint, 8 + mountPoint.dataLength,
                              nullptr, 0, &returned, nullptr);
  // Read before CloseHandle, which could overwrite the error the skip below depends on.
  DWORD error = GetLastError();
  CloseHandle(handle);
  if (!made && error == ERROR_NOT_SUPPORTED)
    GTEST_SKIP() << "this file system cannot make junctions (Wine before 9 cannot)";
  ASSERT_TRUE(made) << error;

  wchar_t path[kWholePathUnits];
  lstrcpyW(path, root.c_str());
  EXPECT_EQ(0, RemoveFolderTree(path, kWholePathUnits));
  EXPECT_FALSE(PathExists((temp / L"withlink").c_str()));
  EXPECT_EQ(std::vector<unsigned char>{9}, ReadBytes(target + L"\\keep.txt"));
}

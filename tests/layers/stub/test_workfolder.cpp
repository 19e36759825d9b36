// test_workfolder.cpp: creating the work folder under a random name with its owner-only
// security, and removing trees.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <set>
#include <string>

#include "numbertext.h"
#include "pathhelpers.h"
#include "workfolder.h"
#include "testutil.h"

namespace {

// Random values the tests control: each call gives the next of g_values (the last one
// again once they run out), or fails when g_randomFails is set; g_randomCalls counts.
std::vector<DWORD> g_values;
bool g_randomFails;
int g_randomCalls;
BOOLEAN WINAPI ScriptedRandom(void *buffer, ULONG length) {
  if (length != sizeof(DWORD) || g_randomFails) return FALSE;
  size_t at = (size_t)g_randomCalls++;
  DWORD value = g_values[at < g_values.size() ? at : g_values.size() - 1];
  memcpy(buffer, &value, sizeof value);
  return TRUE;
}

void ScriptRandom(std::vector<DWORD> values, bool fails = false) {
  g_values = values;
  g_randomFails = fails;
  g_randomCalls = 0;
}

std::wstring CandidateName(DWORD value) {
  wchar_t digits[9];
  WriteHex8(digits, value);
  digits[8] = 0;
  return std::wstring(L"qv") + digits;
}

// Runs CreateWorkFolder in folder (ending in a backslash); the work path comes back in
// *made, empty on failure, where the buffer must hold the folder as before.
bool CreateIn(const std::wstring &folder, RandomFunction random, std::wstring *made) {
  wchar_t path[kWholePathUnits];
  lstrcpyW(path, folder.c_str());
  size_t length = folder.size();
  bool created = CreateWorkFolder(path, kWholePathUnits, &length, random);
  EXPECT_EQ(std::wstring(path).size(), length);
  if (!created) {
    EXPECT_EQ(folder, std::wstring(path));
  }
  *made = created ? path : L"";
  return created;
}

std::wstring UserSid() {
  HANDLE token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE buffer[128];
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  CloseHandle(token);
  wchar_t *text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(((TOKEN_USER *)buffer)->User.Sid, &text));
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

std::wstring SidText(PSID sid) {
  wchar_t *text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

} // namespace

TEST(WorkFolder, NameIsQvAndEightUpperCaseDigits) {
  wchar_t digits[9] = {};
  WriteHex8(digits, 0x3F0A12C4);
  EXPECT_STREQ(L"3F0A12C4", digits);
  WriteHex8(digits, 255);
  EXPECT_STREQ(L"000000FF", digits);
}

// Each name already taken (a file, a folder with something in it) costs one more random
// draw, and what holds it is left alone.
TEST(WorkFolder, TakenNamesCostOneDrawEachAndAreLeftAlone) {
  ScratchFolder temp;
  ScriptRandom({0x3F0A12C4, 0xFF, 0x0BADCAFE});
  std::wstring file = temp / CandidateName(0x3F0A12C4);
  std::wstring folder = temp / CandidateName(0xFF);
  ASSERT_TRUE(WriteBytes(file, {'x'}));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(folder + L"\\inside", {'y'}));

  std::wstring made;
  ASSERT_TRUE(CreateIn(temp.path, ScriptedRandom, &made));
  EXPECT_EQ(temp / L"qv0BADCAFE\\", made);
  EXPECT_EQ(3, g_randomCalls);
  EXPECT_TRUE(IsFolder(made.c_str()));
  EXPECT_EQ(std::vector<unsigned char>{'x'}, ReadBytes(file));
  EXPECT_EQ(std::vector<unsigned char>{'y'}, ReadBytes(folder + L"\\inside"));
}

TEST(WorkFolder, FailuresLeaveTheBufferAsItWasAndCreateNothing) {
  ScratchFolder temp;
  ASSERT_TRUE(CreateDirectoryW((temp / CandidateName(0x42)).c_str(), nullptr));
  const struct {
    const char *name;
    std::wstring folder;
    bool fails;
    int draws;
  } kCases[] = {
      {"every name taken: exactly 100 attempts", temp.path, false, kWorkFolderAttempts},
      {"a temporary folder that does not exist: one attempt", temp / L"missing\\", false, 1},
      {"a random source that has nothing to give", temp.path, true, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptRandom({0x42}, c.fails);
    std::wstring made;
    EXPECT_FALSE(CreateIn(c.folder, ScriptedRandom, &made));
    EXPECT_EQ(c.draws, g_randomCalls);
  }
  EXPECT_FALSE(PathExists((temp / L"missing").c_str()));
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((temp / L"*").c_str(), &entry);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  std::set<std::wstring> names;
  do names.insert(entry.cFileName);
  while (FindNextFileW(search, &entry));
  FindClose(search);
  EXPECT_EQ((std::set<std::wstring>{L".", L"..", CandidateName(0x42)}), names);
}

// The descriptor the folder is created with: nothing inherited from the temporary folder,
// full access for the user, SYSTEM and the Administrators, passed on to what is inside.
TEST(WorkFolder, SecurityGrantsTheUserSystemAndAdministratorsOnly) {
  WorkFolderSecurity security = {};
  ASSERT_TRUE(BuildWorkFolderSecurity(&security));
  ASSERT_TRUE(IsValidSecurityDescriptor(&security.descriptor));
  ASSERT_TRUE(IsValidAcl(&security.acl));
  wchar_t *text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(&security.descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  std::wstring sddl = text;
  LocalFree(text);
  EXPECT_EQ(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + UserSid() + L")", sddl);
}

// The folder as the system keeps it, made with the product's random source. Windows
// reports the descriptor as given; Wine 8 (without stored descriptors) one made from the
// Unix permissions it derived from it, where nothing beyond the owner's is left either.
TEST(WorkFolder, TheFolderIsOpenToNoOneElse) {
  ScratchFolder temp;
  std::wstring first, second;
  ASSERT_TRUE(CreateIn(temp.path, SystemFunction036, &first));
  ASSERT_TRUE(CreateIn(temp.path, SystemFunction036, &second));
  EXPECT_NE(first, second);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, GetNamedSecurityInfoW(first.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                 nullptr, &dacl, nullptr, &descriptor));
  ASSERT_NE(nullptr, dacl);
  std::wstring user = UserSid();
  std::set<std::wstring> allowed = {user, L"S-1-5-18", L"S-1-5-32-544"};
  bool userHasAll = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, (void **)&ace));
    std::wstring sid = SidText(&ace->SidStart);
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType) << sid;
    EXPECT_TRUE(allowed.count(sid)) << "access for " << std::string(sid.begin(), sid.end());
    if (sid == user && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) userHasAll = true;
  }
  EXPECT_TRUE(userHasAll);
  LocalFree(descriptor);
}

TEST(RemoveFolderTree, RemovesNestedFoldersAndProtectedFiles) {
  ScratchFolder temp;
  std::wstring root = temp / L"tree\\";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  CreateFolderPath((root + L"a\\b\\c").c_str());
  ASSERT_TRUE(IsFolder((root + L"a\\b\\c").c_str()));
  ASSERT_TRUE(WriteBytes(root + L"a\\b\\c\\deep.txt", {1}));
  ASSERT_TRUE(WriteBytes(root + L"readonly.txt", {2}));
  ASSERT_TRUE(WriteBytes(root + L"a\\hidden.txt", {3}));
  SetFileAttributesW((root + L"readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root + L"a\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  wchar_t path[kWholePathUnits];
  lstrcpyW(path, root.c_str());
  EXPECT_EQ(0, RemoveFolderTree(path, kWholePathUnits, false));
  EXPECT_EQ(root, std::wstring(path)); // the buffer is left as it was found
  EXPECT_FALSE(PathExists((temp / L"tree").c_str()));
}

TEST(RemoveFolderTree, AnOpenFileStaysAndTheRestGoes) {
  // Files around the held one, before and after it in any listing order, and in a folder
  // beside its own: everything but the held file and the folders that hold it goes.
  ScratchFolder temp;
  std::wstring root = temp / L"busy\\";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  CreateFolderPath((root + L"m\\inner").c_str());
  CreateFolderPath((root + L"z").c_str());
  for (const wchar_t *name : {L"a.txt", L"m\\held.txt", L"m\\b.txt", L"m\\inner\\c.txt", L"y.txt", L"z\\d.txt"})
    ASSERT_TRUE(WriteBytes(root + name, {1}));
  HANDLE held = CreateFileW((root + L"m\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  wchar_t path[kWholePathUnits];
  lstrcpyW(path, root.c_str());
  EXPECT_NE(0, RemoveFolderTree(path, kWholePathUnits, false));
  EXPECT_EQ(root, std::wstring(path));
  EXPECT_TRUE(PathExists((root + L"m\\held.txt").c_str()));
  for (const wchar_t *name : {L"a.txt", L"m\\b.txt", L"m\\inner", L"y.txt", L"z"})
    EXPECT_FALSE(PathExists((root + name).c_str())) << std::string(name, name + lstrlenW(name));
  CloseHandle(held);
  EXPECT_EQ(0, RemoveFolderTree(path, kWholePathUnits, false));
  EXPECT_FALSE(PathExists((temp / L"busy").c_str()));
}

TEST(RemoveFolderTree, RefusesNamesThatWouldNotFitTheBuffer) {
  ScratchFolder temp;
  std::wstring root = temp / L"long\\";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  std::wstring name(100, L'n');
  ASSERT_TRUE(WriteBytes(root + name, {1}));
  // A buffer that holds the folder but not folder + name: nothing is cut or overrun.
  size_t capacity = root.size() + 50;
  std::vector<wchar_t> path(capacity + 8, L'#');
  lstrcpyW(path.data(), root.c_str());
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, RemoveFolderTree(path.data(), capacity, false));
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

  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  struct {
    DWORD tag;
    WORD dataLength, reserved, substituteOffset, substituteLength, printOffset, printLength;
    wchar_t names[600];
  } mountPoint = {};
  std::wstring substitute = L"\\??\\" + target;
  WORD bytes = (WORD)(substitute.size() * sizeof(wchar_t));
  mountPoint.tag = IO_REPARSE_TAG_MOUNT_POINT;
  mountPoint.substituteLength = bytes;
  mountPoint.printOffset = (WORD)(bytes + sizeof(wchar_t));
  memcpy(mountPoint.names, substitute.c_str(), bytes);
  mountPoint.dataLength = (WORD)(8 + bytes + 2 * sizeof(wchar_t));
  DWORD returned = 0;
  BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &mountPoint, 8 + mountPoint.dataLength,
                              nullptr, 0, &returned, nullptr);
  DWORD error = GetLastError();
  CloseHandle(handle);
  if (!made && error == ERROR_NOT_SUPPORTED)
    GTEST_SKIP() << "this file system cannot make junctions (Wine before 9 cannot)";
  ASSERT_TRUE(made) << error;

  wchar_t path[kWholePathUnits];
  lstrcpyW(path, root.c_str());
  EXPECT_EQ(0, RemoveFolderTree(path, kWholePathUnits, false));
  EXPECT_FALSE(PathExists((temp / L"withlink").c_str()));
  EXPECT_EQ(std::vector<unsigned char>{9}, ReadBytes(target + L"\\keep.txt"));
}

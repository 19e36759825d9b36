// startup_tests.cpp: what InitSFX makes of a process's command line and folders, seen
// from child processes started with chosen command lines, and the library's export and
// import tables.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <map>
#include <vector>

#include "qvcoretest.h"

// Checks what InitSFX derives from a command line and the system folders, and what the loaded
// library exports and imports. InitSFX works on its own process's command line, so each case needs
// a child: RunChild sets two environment variables, starts this same program and waits, RunProbe
// in the child writes the variables of this list to a file, and RunChild parses that into a Probe.
// The null entry ends the list. The last test reads the image in memory and needs no child.
const wchar_t *const kProbeNames[] = {
    L"PARAMS",   L"PARAM1",          L"PARAM2",           L"PARAM3",          L"PARAM4",
    L"PARAM9",   L"PARAM10",         L"PARAM11",          L"PARAM12",         L"MYDOCDIR",
    L"DESKTOPDIR", L"APPDATADIR",    L"LOCALAPPDATADIR",  L"COMMONAPPDATADIR", L"PROGRAMFILESDIR",
    L"COMMONFILESDIR", L"WINDIR",    L"SYSDIR",           L"TEMPDIR",         nullptr};

// The child's side: one "NAME=value" line per probed variable, and the text of "#Next",
// which tells whether the data files of QVSFXPATH were read.
int RunProbe(const wchar_t *outputPath) {
  wchar_t data[MAX_PATH];
  if (GetEnvironmentVariableW(L"QVCORE_PROBE_DATA", data, MAX_PATH) > 0)
    g_core.setVar(L"QVSFXPATH", data);
  g_core.initSfx(GetModuleHandleW(nullptr));
  std::wstring lines;
  // An unset variable evaluates to its own reference, so the parent sees %PARAM12% and can tell
  // unset from empty.
  for (int i = 0; kProbeNames[i] != nullptr; i++)
    lines += std::wstring(kProbeNames[i]) + L"=" + Eval((std::wstring(L"%") + kProbeNames[i] + L"%").c_str()) + L"\n";
  lines += std::wstring(L"NEXT=") + Eval(L"#Next") + L"\n";
  // Raw UTF-16 units, two bytes each and no byte order mark, as RunChild reads them back. Exit
  // code 4 reports a failed write.
  return WriteBytes(outputPath, std::string((const char *)lines.data(), lines.size() * 2)) ? 0 : 4;
}

typedef std::map<std::wstring, std::wstring> Probe;

// Starts this program as a child with the command line program + tail and returns what
// its library made of it.
static Probe RunChild(const std::wstring &program, const std::wstring &tail, bool withData) {
  std::wstring output = ScratchFolder() + L"\\probe.txt";
  // A file left by the last child would otherwise pass for this one's report; now a child that
  // fails to start or to write leaves an empty Probe.
  DeleteFileW(output.c_str());
  SetEnvironmentVariableW(L"QVCORE_PROBE", output.c_str());
  // A null value removes the variable, so RunProbe leaves QVSFXPATH unset. The child inherits this
  // environment, which is cleared again after the wait.
  SetEnvironmentVariableW(L"QVCORE_PROBE_DATA", withData ? (g_fixtureFolder + L"\\").c_str() : nullptr);
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring commandLine = program + tail;
  // CreateProcessW may modify the command line it is given, so it needs a writable, terminated
  // copy. The program to start is named separately by exe.
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  Probe probe;
  if (CreateProcessW(exe, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  SetEnvironmentVariableW(L"QVCORE_PROBE", nullptr);
  SetEnvironmentVariableW(L"QVCORE_PROBE_DATA", nullptr);
  std::string bytes = ReadBytes(output);
  std::wstring text((const wchar_t *)bytes.data(), bytes.size() / 2);
  size_t start = 0, end;
  while ((end = text.find(L'\n', start)) != std::wstring::npos) {
    std::wstring line = text.substr(start, end - start);
    size_t equals = line.find(L'=');
    // Split at the first equals sign, so a value may hold further ones.
    if (equals != std::wstring::npos) probe[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return probe;
}

static std::wstring QuotedExe() {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return std::wstring(L"\"") + exe + L"\"";
}

#define EIGHT_TIMES(text) text text text text text text text text

struct CommandLineCase {
  const wchar_t *tail;
  const wchar_t *params;
  const wchar_t *param[4]; // PARAM1 to PARAM4
};

TEST(InitSfx, CommandLineArguments) {
  const CommandLineCase cases[] = {
      {L"", L"", {L"", L"", L"", L""}},
      {L" /s /d \"C:\\x y\"", L"/s /d \"C:\\x y\"", {L"/s", L"/d", L"C:\\x y", L""}},
      {L" /s /d C:\\x y", L"/s /d C:\\x y", {L"/s", L"/d", L"C:\\x", L"y"}},
      {L"   /S   /L   ", L"/S   /L", {L"/S", L"/L", L"", L""}},
      {L" /d \"C:\\Program Files\\Varnel\"", L"/d \"C:\\Program Files\\Varnel\"",
       {L"/d", L"C:\\Program Files\\Varnel", L"", L""}},
      {L" \"a\\\"b\" \"c\\\\\" d", L"\"a\\\"b\" \"c\\\\\" d", {L"a\"b", L"c\\", L"d", L""}},
      {L" \"%DESTPATH%\" 100%", L"\"%DESTPATH%\" 100%", {L"%DESTPATH%", L"100%", L"", L""}},
      // Stored literal: no key and no reference in them is evaluated, not even one that
      // names the arguments themselves (which would multiply as a template).
      {L" /d \"C:\\Tools\\#Next\" %TEMPDIR% 100%TEMPDIR%",
       L"/d \"C:\\Tools\\#Next\" %TEMPDIR% 100%TEMPDIR%",
       {L"/d", L"C:\\Tools\\#Next", L"%TEMPDIR%", L"100%TEMPDIR%"}},
      {L" %PARAMS% %PARAMS% #Next %PARAM1%", L"%PARAMS% %PARAMS% #Next %PARAM1%",
       {L"%PARAMS%", L"%PARAMS%", L"#Next", L"%PARAM1%"}},
      // Arguments of eight references to the next, the last back to the first: evaluated,
      // they would multiply until the work bound; literal, they are read once.
      {L" " EIGHT_TIMES(L"%PARAM2%") L" " EIGHT_TIMES(L"%PARAM3%") L" " EIGHT_TIMES(L"%PARAM4%") L" "
           EIGHT_TIMES(L"%PARAM1%"),
       EIGHT_TIMES(L"%PARAM2%") L" " EIGHT_TIMES(L"%PARAM3%") L" " EIGHT_TIMES(L"%PARAM4%") L" "
           EIGHT_TIMES(L"%PARAM1%"),
       {EIGHT_TIMES(L"%PARAM2%"), EIGHT_TIMES(L"%PARAM3%"), EIGHT_TIMES(L"%PARAM4%"),
        EIGHT_TIMES(L"%PARAM1%")}},
  };
  for (const CommandLineCase &c : cases) {
    Probe probe = RunChild(QuotedExe(), c.tail, true);
    ASSERT_FALSE(probe.empty()) << "the child did not report: " << c.tail;
    EXPECT_EQ(probe[L"PARAMS"], c.params) << c.tail;
    for (int n = 0; n < 4; n++)
      EXPECT_EQ(probe[L"PARAM" + std::to_wstring(n + 1)], c.param[n]) << c.tail << " PARAM" << n + 1;
    EXPECT_EQ(probe[L"PARAM9"], L"") << c.tail;
    EXPECT_EQ(probe[L"PARAM10"], L"%PARAM10%") << c.tail;
  }

  Probe many = RunChild(QuotedExe(), L" 1 2 3 4 5 6 7 8 9 10 11", true);
  EXPECT_EQ(many[L"PARAM9"], L"9");
  EXPECT_EQ(many[L"PARAM10"], L"10");
  EXPECT_EQ(many[L"PARAM11"], L"11");
  EXPECT_EQ(many[L"PARAM12"], L"%PARAM12%");

  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (wcschr(exe, L' ') == nullptr) { // a program name without quotes ends at a blank
    Probe bare = RunChild(exe, L" /d x", true);
    EXPECT_EQ(bare[L"PARAMS"], L"/d x");
    EXPECT_EQ(bare[L"PARAM1"], L"/d");
    EXPECT_EQ(bare[L"PARAM2"], L"x");
  }
}

// Brings the system's folder names to the form the library uses; GetTempPathW, for one, returns a
// trailing backslash.
static std::wstring WithoutTrailingBackslash(std::wstring folder) {
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

TEST(InitSfx, FoldersAndDataFiles) {
  Probe probe = RunChild(QuotedExe(), L"", true);
  ASSERT_FALSE(probe.empty());
  wchar_t expected[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, expected), S_OK);
  EXPECT_EQ(probe[L"MYDOCDIR"], WithoutTrailingBackslash(expected));
  GetTempPathW(MAX_PATH, expected);
  EXPECT_EQ(probe[L"TEMPDIR"], WithoutTrailingBackslash(expected));
  GetWindowsDirectoryW(expected, MAX_PATH);
  EXPECT_EQ(probe[L"WINDIR"], WithoutTrailingBackslash(expected));
  GetSystemDirectoryW(expected, MAX_PATH);
  EXPECT_EQ(probe[L"SYSDIR"], WithoutTrailingBackslash(expected));
  for (const wchar_t *name : {L"MYDOCDIR", L"DESKTOPDIR", L"APPDATADIR", L"LOCALAPPDATADIR",
                              L"COMMONAPPDATADIR", L"PROGRAMFILESDIR", L"COMMONFILESDIR", L"WINDIR",
                              L"SYSDIR", L"TEMPDIR"}) {
    const std::wstring &folder = probe[name];
    EXPECT_GT(folder.size(), 2u) << name;
    EXPECT_NE(folder.back(), L'\\') << name;
    // Of the three checks, this one catches an unset variable: %WINDIR% as its own text is longer
    // than two units and ends in no backslash.
    EXPECT_EQ(folder.find(L'%'), std::wstring::npos) << name;
  }
  for (const wchar_t *name : {L"MYDOCDIR", L"APPDATADIR", L"PROGRAMFILESDIR", L"TEMPDIR"}) {
    DWORD attributes = GetFileAttributesW(probe[name].c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << name << ": " << probe[name];
  }
  EXPECT_EQ(probe[L"NEXT"], L"&Next >"); // qvlng.dat read from %QVSFXPATH%
  // Without QVSFXPATH the library looks beside itself, where this test keeps no data.
  EXPECT_EQ(RunChild(QuotedExe(), L"", false)[L"NEXT"], L"#Next");
}

// The stub binds by plain names and the library must run without compiler DLLs, so the
// export and import tables are checked in the loaded image.
TEST(Library, ExportsExactlyItsOperationsAndNeedsOnlySystemDlls) {
  const BYTE *base = (const BYTE *)g_core.module;
  const IMAGE_NT_HEADERS *nt =
      (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY &exportEntry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(exportEntry.VirtualAddress, 0u);
  const IMAGE_EXPORT_DIRECTORY *exports =
      (const IMAGE_EXPORT_DIRECTORY *)(base + exportEntry.VirtualAddress);
  std::vector<std::string> names;
  const DWORD *nameTable = (const DWORD *)(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; i++) names.push_back((const char *)(base + nameTable[i]));
  EXPECT_EQ(exports->NumberOfFunctions, 13u);
  EXPECT_EQ(names, (std::vector<std::string>{"AddUninstLog", "CheckFileProp", "EvalVar", "EvalVarBuf",
                                             "InitSFX", "QVChooseLanguage", "QVDlgGetDlgItem",
                                             "QVFindString", "ReplaceVarInFile", "SetVar", "SetVarLiteral",
                                             "ShowDialogBox", "ShowProgressBox"}));

  const IMAGE_DATA_DIRECTORY &importEntry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const IMAGE_IMPORT_DESCRIPTOR *import =
      (const IMAGE_IMPORT_DESCRIPTOR *)(base + importEntry.VirtualAddress);
  // The rich edit control is loaded at run time from the system folder, never imported.
  const char *allowed[] = {"kernel32.dll", "user32.dll", "shell32.dll", "msvcrt.dll",
                           "advapi32.dll", "ole32.dll", "gdi32.dll", "comctl32.dll"};
  int count = 0;
  for (; import->Name != 0; import++, count++) {
    const char *dll = (const char *)(base + import->Name);
    bool system = false;
    for (const char *name : allowed) system = system || lstrcmpiA(dll, name) == 0;
    EXPECT_TRUE(system) << "QVCore.dll imports " << dll;
  }
  EXPECT_GT(count, 0);
}

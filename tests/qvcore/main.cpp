// main.cpp: the entry of the QVCore.dll tests, which also serves as the child process of
// the command-line tests, and the helpers the tests share.
#include <gtest/gtest.h>
#include <stdio.h>

#include "qvcoretest.h"

// Binds QVCore.dll by name into one shared table, g_core, and runs either the test suite or, when
// QVCORE_PROBE is set, a single probe. A test run writes its fixture data into a scratch folder,
// points the library at it and sets two variables before the first test, so the tests start from
// that shared state. The file, text and folder helpers keep no state, except that the scratch
// folder's path is worked out once and reused.
QvCore g_core;
std::wstring g_fixtureFolder;

// The fixture's language file: entries out of order, a key written in mixed case, a
// duplicate, lines that are no entries, a key whose text names itself, and a second
// language with one key fewer.
static const char kFixtureLanguage[] =
    "[QVLang]\r\nEnglish\r\n1033\r\n"
    "#next=&Next >\r\n"
    "#extracting=Extracting %EXTNAME%...\r\n"
    "#errorunpacking=An unexpected error occurred while unpacking file(s). Error code:\r\n"
    "#bytes=bytes\r\n"
    "#modified=modified:\r\n"
    "#cancel=&Cancel\r\n"
    "#Location=Location:\r\n"
    "#dup=first\r\n"
    "#dup=second\r\n"
    "#loop=#loop again\r\n"
    "not an entry\r\n"
    "#=no key\r\n"
    "#bad key=no key either\r\n"
    "\r\n"
    "[QVLang]\r\nDeutsch\r\n1031\r\n"
    "#next=&Weiter >\r\n"
    "#cancel=Abbr&echen\r\n";

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

// The path is built on the first call and kept. The process id in the name keeps runs that overlap
// apart.
std::wstring ScratchFolder() {
  static std::wstring folder;
  if (folder.empty()) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash, so none is added here.
    folder = std::wstring(temp) + L"qvcoretest" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
  }
  return folder;
}

std::wstring MakeScratchFolder(const wchar_t *name) {
  std::wstring folder = ScratchFolder() + L"\\" + name;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Replaces a file that already exists. Empty bytes succeed too and leave an empty file, which is
// how the empty qvfprop.dat is made.
bool WriteBytes(const std::wstring &path, const std::string &bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool done = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) &&
              written == bytes.size();
  CloseHandle(file);
  return done;
}

std::string ReadBytes(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string bytes(GetFileSize(file, nullptr), '\0');
  DWORD got = 0;
  if (!bytes.empty()) ReadFile(file, &bytes[0], (DWORD)bytes.size(), &got, nullptr);
  CloseHandle(file);
  // Cuts the buffer to what was really read, so a failed read gives an empty string and not a run
  // of zero bytes.
  bytes.resize(got);
  return bytes;
}

std::string ToUtf8(const std::wstring &text) {
  // The conversion call fails on a length of zero, so empty text is answered here. Passing the
  // length also keeps a terminator out of the count.
  if (text.empty()) return "";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr,
                                 nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &bytes[0], size, nullptr, nullptr);
  return bytes;
}

std::wstring FromUtf8(const std::string &bytes) {
  if (bytes.empty()) return L"";
  int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)bytes.size(), nullptr, 0);
  std::wstring text(units, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)bytes.size(), &text[0], units);
  return text;
}

void RemoveTree(const std::wstring &folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // In a do-while loop, continue still evaluates the condition, so the search moves on.
      // Without this test the recursion would enter the folder itself and its parent.
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
      else DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // RemoveDirectoryW removes only an empty folder, so this comes after the contents are gone and
  // the search handle is closed.
  RemoveDirectoryW(folder.c_str());
}

void LoadDataFolder(const std::wstring &folder) {
  // Must come before initSfx, which reads the data files from this folder.
  g_core.setVar(L"QVSFXPATH", (folder + L"\\").c_str());
  g_core.initSfx(GetModuleHandleW(nullptr));
}

void RestoreDataFolder() { LoadDataFolder(g_fixtureFolder); }

bool BindQvCore() {
  std::wstring path = ExeFolder() + L"\\QVCore.dll";
  g_core.module = LoadLibraryW(path.c_str());
  if (g_core.module == nullptr) {
    fprintf(stderr, "cannot load %ls (error %lu)\n", path.c_str(), GetLastError());
    return false;
  }
  // A missing export only clears this flag, so one run reports every missing name.
  bool complete = true;
  auto bind = [&](auto &slot, const char *name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
        reinterpret_cast<void *>(GetProcAddress(g_core.module, name)));
    if (slot == nullptr) {
      fprintf(stderr, "QVCore.dll does not export %s\n", name);
      complete = false;
    }
  };
  bind(g_core.setVar, "SetVar");
  bind(g_core.setVarLiteral, "SetVarLiteral");
  bind(g_core.evalVar, "EvalVar");
  bind(g_core.evalVarBuf, "EvalVarBuf");
  bind(g_core.initSfx, "InitSFX");
  bind(g_core.checkFileProp, "CheckFileProp");
  bind(g_core.findString, "QVFindString");
  bind(g_core.replaceVarInFile, "ReplaceVarInFile");
  bind(g_core.addUninstLog, "AddUninstLog");
  bind(g_core.chooseLanguage, "QVChooseLanguage");
  return complete;
}

int wmain(int argc, wchar_t **argv) {
  wchar_t probe[MAX_PATH];
  // Checked before InitGoogleTest, which removes the flags it knows from the arguments. The child
  // ends here with RunProbe's code, or 3 when binding fails, and creates no scratch folder.
  if (GetEnvironmentVariableW(L"QVCORE_PROBE", probe, MAX_PATH) > 0)
    return BindQvCore() ? RunProbe(probe) : 3;

  testing::InitGoogleTest(&argc, argv);
  if (!BindQvCore()) return 1;
  g_fixtureFolder = MakeScratchFolder(L"fixture");
  if (!WriteBytes(g_fixtureFolder + L"\\qvlng.dat", kFixtureLanguage) ||
      !WriteBytes(g_fixtureFolder + L"\\qvfprop.dat", "")) {
    fprintf(stderr, "cannot write the fixture files\n");
    return 1;
  }
  RestoreDataFolder();
  g_core.setVar(L"SELLANG", L"English");
  // Needs the language file loaded and SELLANG set, because SetVar evaluates its text: the value
  // becomes "Extracting %EXTNAME%...", its reference kept while EXTNAME is unset.
  g_core.setVar(L"QVEXTTEXT", L"#Extracting"); // before any EXTNAME, as in the script
  int result = RUN_ALL_TESTS();
  RemoveTree(ScratchFolder());
  return result;
}

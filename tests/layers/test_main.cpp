// test_main.cpp: binds the runtime library the tests evaluate texts with, then runs them.
#include <gtest/gtest.h>

#include <stdio.h>

#include "corebinding.h"
#include "workfolder.h"
#include "testutil.h"

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  static unsigned counter = 0;
  wchar_t name[64];
  wsprintfW(name, L"stubtest%08lX%04X\\", GetCurrentProcessId(), ++counter);
  path = std::wstring(temp) + name;
  CreateDirectoryW(path.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() {
  wchar_t buffer[1024];
  lstrcpynW(buffer, path.c_str(), 1024);
  RemoveFolderTree(buffer, 1024, false);
}

bool WriteBytes(const std::wstring &path, const std::vector<unsigned char> &bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = bytes.empty() || WriteFile(file, bytes.data(), (DWORD)bytes.size(), &done, nullptr);
  CloseHandle(file);
  return ok && done == bytes.size();
}

std::vector<unsigned char> ReadBytes(const std::wstring &path) {
  std::vector<unsigned char> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD done = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), (DWORD)bytes.size(), &done, nullptr);
  CloseHandle(file);
  return bytes;
}

int wmain(int argc, wchar_t **argv) {
  testing::InitGoogleTest(&argc, argv);
  HMODULE core = LoadLibraryW(QV_CORE_DLL);
  if (core == nullptr) {
    fwprintf(stderr, L"cannot load the runtime library %ls (error %lu)\n", QV_CORE_DLL, GetLastError());
    return 1;
  }
  if (!BindCoreLibrary(core)) {
    fwprintf(stderr, L"the runtime library %ls lacks an operation\n", QV_CORE_DLL);
    return 1;
  }
  FreeLibrary(core); // the binding holds its own reference
  // The language texts of the shipped runtime data, as a package's work folder holds them.
  SetVar(L"QVSFXPATH", QV_RUNTIME_DIR);
  InitSFX(GetModuleHandleW(nullptr));
  return RUN_ALL_TESTS();
}

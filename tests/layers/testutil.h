// testutil.h: scratch folders and small file helpers for the stub's unit tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A fresh folder under %TEMP%, removed with everything in it at the end of the scope.
struct ScratchFolder {
  std::wstring path; // ends in a backslash
  ScratchFolder();
  ~ScratchFolder();
  std::wstring operator/(const std::wstring &name) const { return path + name; }
};

bool WriteBytes(const std::wstring &path, const std::vector<unsigned char> &bytes);
std::vector<unsigned char> ReadBytes(const std::wstring &path);

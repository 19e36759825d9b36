// coreoperations.h: the runtime library's operations that the stub binds, by name: the
// one list the stub's binding walks and qvpack checks a QVCore.dll's exports against.
#pragma once

// The names in the order of the binding's slots, each ended by a zero, the list by two.
inline constexpr char kCoreOperationNames[] =
    "SetVar\0SetVarLiteral\0EvalVar\0EvalVarBuf\0InitSFX\0CheckFileProp\0QVFindString\0ReplaceVarInFile\0"
    "AddUninstLog\0ShowDialogBox\0ShowProgressBox\0QVDlgGetDlgItem\0";

// How many names a list of that form holds.
constexpr int CountCoreOperationNames(const char *list) {
  int count = 0;
  for (; *list != 0; ++count)
    while (*list++ != 0) {
    }
  return count;
}

enum { kCoreOperationCount = CountCoreOperationNames(kCoreOperationNames) };

// scriptnames.cpp: the names that scriptnames.h declares.
#include "scriptnames.h"

const wchar_t kExitCodeVariable[] = L"EXITCODE";
const wchar_t kSelectedPathVariable[] = L"DLGSELPATH";
const wchar_t kLaunchTaskVariable[] = L"QVRUNTASK1S";
const wchar_t kAskBrowseFoldersText[] = L"#AskBrowseFolders";
const wchar_t kDirSwitch[] = L"/dir=";
const wchar_t kArgsSwitch[] = L"/args=";
const wchar_t kLaunchNothingReport[] = L"Launch: nothing, ";

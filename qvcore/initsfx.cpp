// initsfx.cpp: InitSFX, which prepares the library for the package script once the stub
// has published its start-up variables.
#include "library.h"
#include "qvcore.h"

// The folder of the data files, with a trailing backslash: %QVSFXPATH%, or this module's
// own folder when the caller did not set QVSFXPATH (the library lies beside its data).
static void FindDataFolder(Text *folder) {
  {
    LibraryLock lock;
    const wchar_t *value = FindVariable(L"QVSFXPATH", 9);
    Evaluation evaluation;
    EvaluationBegin(&evaluation, kEvalStepBudget);
    if (value != nullptr) EvaluateAt(&evaluation, value, StringLength(value), kEvalKeys, 1, folder);
  }
  if (folder->length == 0) {
    wchar_t module[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(g_library.self, module, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) length = 0;
    while (length > 0 && module[length - 1] != L'\\') length--;
    TextAppend(folder, module, (int)length);
  }
  if (folder->length > 0 && folder->data[folder->length - 1] != L'\\') TextAppendUnit(folder, L'\\');
}

static void DataFilePath(const Text *folder, const wchar_t *name, Text *path) {
  TextClear(path);
  TextAppend(path, TextString(folder), folder->length);
  TextAppendString(path, name);
}

extern "C" int WINAPI InitSFX(HINSTANCE stub) {
  SetCommandLineVariables(GetCommandLineW());
  SetFolderVariables();

  Text folder, path;
  TextInit(&folder);
  TextInit(&path);
  FindDataFolder(&folder);
  // Read outside the lock; swap the new data in under it. A second call reads anew.
  LanguageData language;
  DataFilePath(&folder, L"qvlng.dat", &path);
  LoadLanguageFile(path.cut ? L"" : TextString(&path), &language);
  FilePropRules rules;
  DataFilePath(&folder, L"qvfprop.dat", &path);
  LoadFilePropFile(path.cut ? L"" : TextString(&path), &rules);
  DialogFile dialogs;
  DataFilePath(&folder, L"qvdlg.dat", &path);
  LoadDialogFile(path.cut ? L"" : TextString(&path), &dialogs);
  {
    LibraryLock lock;
    g_library.stub = stub;
    LanguageData oldLanguage = g_library.language;
    g_library.language = language;
    language = oldLanguage;
    FilePropRules oldRules = g_library.fileRules;
    g_library.fileRules = rules;
    rules = oldRules;
    DialogFile oldDialogs = g_library.dialogs;
    g_library.dialogs = dialogs;
    dialogs = oldDialogs;
  }
  FreeDialogFile(&dialogs);
  FreeFilePropRules(&rules);
  FreeLanguageData(&language);
  TextFree(&path);
  TextFree(&folder);
  QVChooseLanguage(GetUserDefaultUILanguage());
  return 0;
}

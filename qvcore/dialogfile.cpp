// dialogfile.cpp: qvdlg.dat as the library holds it, the lookup of one dialog's
// definition in it, and the message that says why a dialog cannot be shown.
#include <stdio.h>
#include <stdlib.h>

#include "datafile.h"
#include "dialogwindow.h"
#include "library.h"
#include "qvcore.h"

void LoadDialogFile(const wchar_t *path, DialogFile *file) {
  TextInit(&file->text);
  file->readError = 0;
  char *bytes;
  int size;
  DWORD error = ReadFileBytes(path, &bytes, &size);
  if (error != 0) {
    file->readError = error;
    return;
  }
  // The file is ASCII; the decoder also takes UTF-8 and UTF-16 for captions of other scripts.
  if (!DecodeDataFile(bytes, size, CP_ACP, &file->text) || file->text.cut)
    file->readError = ERROR_NOT_ENOUGH_MEMORY;
  else
    TextAppend(&file->text, nullptr, 0); // an empty file still counts as read
  free(bytes);
}

void FreeDialogFile(DialogFile *file) {
  TextFree(&file->text);
  file->readError = 0;
}

int LoadDialogDefinition(const wchar_t *name, DialogDefinition *definition, DialogProblem *problem) {
  problem->result = kDialogDataOk;
  problem->readError = 0;
  problem->createError = 0;
  problem->error.line = 0;
  problem->error.reason[0] = 0;
  DialogDefinitionInit(definition);
  LibraryLock lock;
  const DialogFile &file = g_library.dialogs;
  if (file.text.data == nullptr) {
    // Not read: InitSFX has not run, or the file could not be read.
    problem->result = kDialogDataMissing;
    problem->readError = file.readError != 0 ? file.readError : ERROR_NOT_READY;
    return problem->result;
  }
  problem->result = ParseDialogDefinition(file.text.data, file.text.length, name, definition, &problem->error);
  return problem->result;
}

// The library's own words, in English: the language texts may be what is broken, and
// the person who reads this is the package's author.
void ReportDialogProblem(const wchar_t *name, const DialogProblem *problem) {
  enum { kUnits = 512 };
  wchar_t text[kUnits];
  const wchar_t *dialog = StringLength(name) > 0 ? name : L"(no name)";
  if (problem->readError == ERROR_NOT_READY) {
    _snwprintf(text, kUnits, L"The dialog \"%.64ls\" cannot be shown: the dialog definitions "
               L"(qvdlg.dat) have not been read; InitSFX must run first.", dialog);
  } else if (problem->readError != 0) {
    _snwprintf(text, kUnits, L"The dialog \"%.64ls\" cannot be shown: the dialog definitions "
               L"(qvdlg.dat) cannot be read (error %lu).", dialog, problem->readError);
  } else if (problem->result == kDialogDataMissing) {
    _snwprintf(text, kUnits, L"The dialog \"%.64ls\" cannot be shown: the dialog definitions "
               L"(qvdlg.dat) hold no dialog of that name.", dialog);
  } else if (problem->result == kDialogCreateFailed) {
    _snwprintf(text, kUnits, L"The dialog \"%.64ls\" cannot be shown: its window cannot be "
               L"created (error %lu).", dialog, problem->createError);
  } else {
    _snwprintf(text, kUnits, L"The dialog \"%.64ls\" cannot be shown: the dialog definitions "
               L"(qvdlg.dat) are damaged at line %d: %ls.", dialog, problem->error.line,
               problem->error.reason);
  }
  text[kUnits - 1] = 0;
  wchar_t title[128];
  EvalVarBuf(L"%APPTITLE%", title, sizeof title);
  if (title[0] == 0 || lstrcmpW(title, L"%APPTITLE%") == 0) lstrcpynW(title, L"QVCore", 128);
  MessageBoxW(nullptr, text, title, MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
}

// library.h: the process-wide state of QVCore.dll and the internal operations that the
// exported ones are built from.
#pragma once

#include <windows.h>

#include "text.h"
#include "textmap.h"

// One language of qvlng.dat: its name, its language id text and its entries, keyed by
// the letters after "#" without regard to case.
struct LanguageSection {
  wchar_t *name;
  wchar_t *id;
  TextMap entries;
};

struct LanguageData {
  LanguageSection *sections;
  int count;
};

// What a rule of qvfprop.dat does with the files it matches.
enum FilePropAction { kRuleKeep, kRuleSkip, kRuleRedirect };

// One rule of qvfprop.dat, as written there; its texts are evaluated at each use.
struct FilePropRule {
  FilePropAction action;
  wchar_t *pattern;
  wchar_t *target; // redirect only
};

struct FilePropRules {
  FilePropRule *rules;
  int count;
};

// qvdlg.dat as InitSFX read it; a dialog is parsed from it each time it is shown.
struct DialogFile {
  Text text;       // the decoded file; data stays null until InitSFX has run
  DWORD readError; // 0, or the Win32 error that kept the file from being read
};

// Everything the library keeps between calls. The lock guards the variables, the
// language data, the rules and the dialog data: the stub's main thread and the progress
// window's thread both call in.
struct LibraryState {
  CRITICAL_SECTION lock;
  TextMap variables; // name -> value, as stored (already evaluated once at SetVar)
  LanguageData language;
  FilePropRules fileRules;
  DialogFile dialogs;
  int dialogClassUsers; // dialogs that hold the window classes registered (dialogbuild.cpp)
  POINT lastPageCentre; // where the previous wizard page stood (dialogplace.cpp)
  bool pageShown;
  HINSTANCE stub;
  HMODULE self;
};

extern LibraryState g_library;

// Holds the library lock for the life of the object.
struct LibraryLock {
  LibraryLock() { EnterCriticalSection(&g_library.lock); }
  ~LibraryLock() { LeaveCriticalSection(&g_library.lock); }
  LibraryLock(const LibraryLock &) = delete;
  LibraryLock &operator=(const LibraryLock &) = delete;
};

// Evaluation (evaluate.cpp); the caller holds the lock. How deep values and language
// texts are evaluated inside each other before the rest is left as text.
enum { kMaxEvalDepth = 16 };
// Appends the evaluation of text to out: variable references, and language keys when
// resolveKeys is set. depth counts the levels already entered (0 for a caller's text).
void EvaluateAt(const wchar_t *text, int length, bool resolveKeys, int depth, Text *out);
// The stored value of a variable, or null when it is not set.
const wchar_t *FindVariable(const wchar_t *name, int length);
// Stores value unevaluated. Returns 0, or 1 when memory runs out.
int StoreVariable(const wchar_t *name, const wchar_t *value, int valueLength);
// Evaluates text (with keys) into a heap text; the lock is taken here.
void EvaluateLocked(const wchar_t *text, Text *out);

// Language data (language.cpp).
// The text of a key (the letters after "#") in the selected language, or null.
const wchar_t *FindLanguageText(const wchar_t *key, int length);
// Reads qvlng.dat at path into data; a missing or malformed file leaves data empty.
void LoadLanguageFile(const wchar_t *path, LanguageData *data);
void FreeLanguageData(LanguageData *data);

// Per-file rules (fileprop.cpp).
void LoadFilePropFile(const wchar_t *path, FilePropRules *rules);
void FreeFilePropRules(FilePropRules *rules);

// Dialog definitions (dialogfile.cpp).
void LoadDialogFile(const wchar_t *path, DialogFile *file);
void FreeDialogFile(DialogFile *file);

// Start-up variables (startvars.cpp): the command line and the user's folders.
void SetCommandLineVariables(const wchar_t *commandLine);
void SetFolderVariables();

// Per-thread result storage (threadresult.cpp) for EvalVar and QVFindString.
struct ThreadResults;
bool InitThreadResults();
void FreeThreadResultsOfThisThread();
void FreeAllThreadResults();
// Takes text over as the calling thread's EvalVar result and returns it as a string;
// returns "" when no storage could be had (text is then freed).
const wchar_t *KeepEvalResult(Text *text);
// Copies a short text into the calling thread's QVFindString result.
const wchar_t *KeepFindResult(const wchar_t *string);

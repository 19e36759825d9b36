// library.h: the process-wide state of QVCore.dll and the internal operations that the
// exported ones are built from.
#pragma once

#include <windows.h>

#include "text.h"
#include "textmap.h"

// One language of qvlng.dat: its name, its language id text and its entries, keyed by
// the letters after "#" without regard to case.
struct LanguageSection {
  TextUnit *name;
  TextUnit *id;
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
  TextUnit *pattern;
  TextUnit *target; // redirect only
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
  TextMap variables; // name -> value, as stored (evaluated once at SetVar, escapes kept)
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
enum { kMaxEvalDepth = kCoreNestingDepth };
// The escape unit of stored values: inside evaluation it and the unit after it stand for
// that unit, literally (no reference, no key). U+0001 is in no Windows path, no file name
// and no text a package's data files hold.
const TextUnit kEscapeUnit = 0x0001;
// What an evaluation does (flags of EvaluateAt's mode): kEvalKeys resolves language keys
// besides the variable references; kEvalKeepEscapes keeps escape pairs as they are, for a
// value to be stored (SetVar), where without it each pair gives its unit alone, as every
// result that leaves the library must.
enum { kEvalVariablesOnly = 0, kEvalKeys = 1, kEvalKeepEscapes = 2 };
// The work one evaluation may do, in steps: one for each value or language text it
// enters and one for each unit of it; the caller's own text costs nothing (why this
// number: evaluate.cpp).
enum { kEvalStepBudget = kCoreEvaluationSteps };
// One evaluation, from an entry point down through every value and language text it
// enters: the steps it has left, and the language its keys resolve in, found at its
// first key. It lives on the entry point's stack and is used under one hold of the lock
// (the language found stays valid only that long).
struct Evaluation {
  int stepsLeft;
  int language; // the section of g_library.language that SELLANG selects; -1: not looked up
  // Told of each key whose language text the evaluation enters (null: nobody asks); qvpack
  // learns from it which of an author's texts a text it measures takes in.
  LanguageKeyRoutine keyResolved;
  void *keyContext;
};
// Prepares an evaluation of steps steps (kEvalStepBudget, or more for a document).
void EvaluationBegin(Evaluation *evaluation, int steps);
// Appends the evaluation of text to out. depth counts the levels already entered (0 for
// a caller's text, which costs no steps; 1 for a value the caller looked up itself);
// values and language texts within are evaluated with keys. When the steps run out, out
// keeps what it holds and is marked cut, as when it reaches kMaxTextUnits.
void EvaluateAt(Evaluation *evaluation, const TextUnit *text, int length, int mode, int depth,
                Text *out);
// The stored value of a variable, or null when it is not set.
const TextUnit *FindVariable(const TextUnit *name, int length);
// Stores value unevaluated. Returns 0, or 1 when memory runs out.
int StoreVariable(const TextUnit *name, const TextUnit *value, int valueLength);
// Evaluates text (with keys, escapes dropped) into a heap text; the lock is taken here.
void EvaluateLocked(const TextUnit *text, Text *out);
// Appends count units with "%", "#" and the escape unit escaped: a stored value that
// evaluates to exactly these units. No lock needed.
void AppendEscaped(Text *out, const TextUnit *units, int count);
// Appends a stored value with its escapes dropped and nothing evaluated (a variable
// compared as it is, such as SELLANG). No lock needed beyond the value's own.
void AppendUnescaped(Text *out, const TextUnit *stored);
// Stores value as it is, escaped (AppendEscaped), so that no reference or key in it is
// ever evaluated; the lock is taken here. Returns 0, or 1 when memory runs out or the
// escaped value would exceed kMaxTextUnits.
int StoreLiteralVariable(const TextUnit *name, const TextUnit *value, int valueLength);

// Language data (language.cpp).
// The section whose name is the value of SELLANG, or 0 (the first language). The caller
// holds the lock.
int SelectedLanguage();
// The text of a key (the letters after "#") in section language (SelectedLanguage), else
// in the first language, or null.
const TextUnit *FindLanguageText(int language, const TextUnit *key, int length);
// Reads qvlng.dat at path into data; a missing or malformed file leaves data empty.
void LoadLanguageFile(const TextUnit *path, LanguageData *data);
// Reads the bytes of a qvlng.dat into data, as LoadLanguageFile reads the file's.
void ReadLanguageBytes(const char *bytes, int size, LanguageData *data);
void FreeLanguageData(LanguageData *data);
// The section of data chosen for the user's interface language (languagechoice.cpp): the
// one of exactly that id, else the first of its primary language, else 0; -1 when data
// holds no language.
int ChooseLanguageSection(const LanguageData *data, LANGID user);

// Per-file rules (fileprop.cpp).
void LoadFilePropFile(const TextUnit *path, FilePropRules *rules);
void FreeFilePropRules(FilePropRules *rules);

// Dialog definitions (dialogfile.cpp).
void LoadDialogFile(const TextUnit *path, DialogFile *file);
void FreeDialogFile(DialogFile *file);

// Start-up variables (startvars.cpp): the command line and the user's folders.
void SetCommandLineVariables(const TextUnit *commandLine);
void SetFolderVariables();

// Per-thread result storage (threadresult.cpp) for EvalVar and QVFindString.
struct ThreadResults;
bool InitThreadResults();
void FreeThreadResultsOfThisThread();
void FreeAllThreadResults();
// Takes text over as the calling thread's EvalVar result and returns it as a string;
// returns "" when no storage could be had (text is then freed).
const TextUnit *KeepEvalResult(Text *text);
// Copies a short text into the calling thread's QVFindString result.
const TextUnit *KeepFindResult(const TextUnit *string);

// qvcoretest.h: what the QVCore.dll tests share: the library bound by name the way the
// stub binds it, a scratch folder, and small file helpers.
#pragma once

#include <windows.h>

#include <string>

#include "qvcore.h"

// The library's operations, looked up with GetProcAddress under their plain names.
struct QvCore {
  HMODULE module;
  decltype(&SetVar) setVar;
  decltype(&SetVarLiteral) setVarLiteral;
  decltype(&EvalVar) evalVar;
  decltype(&EvalVarBuf) evalVarBuf;
  decltype(&InitSFX) initSfx;
  decltype(&CheckFileProp) checkFileProp;
  decltype(&QVFindString) findString;
  decltype(&ReplaceVarInFile) replaceVarInFile;
  decltype(&AddUninstLog) addUninstLog;
  decltype(&QVChooseLanguage) chooseLanguage;
};

extern QvCore g_core;

// Loads QVCore.dll from the test program's folder and binds it. Returns false, with a
// message on stderr, when the library or one of its operations is missing.
bool BindQvCore();

std::wstring ExeFolder();            // the test program's folder, no trailing backslash
std::wstring ScratchFolder();        // a fresh folder of this run under %TEMP%
std::wstring MakeScratchFolder(const wchar_t *name); // a new subfolder of the above
bool WriteBytes(const std::wstring &path, const std::string &bytes);
std::string ReadBytes(const std::wstring &path); // "" when missing
std::string ToUtf8(const std::wstring &text);
std::wstring FromUtf8(const std::string &text);
void RemoveTree(const std::wstring &folder);

// Points QVSFXPATH at folder (with a trailing backslash) and runs InitSFX, which reads
// the data files there; the main fixture's folder is restored by RestoreDataFolder.
void LoadDataFolder(const std::wstring &folder);
void RestoreDataFolder();
extern std::wstring g_fixtureFolder; // qvlng.dat and an empty qvfprop.dat of the tests

inline std::wstring Eval(const wchar_t *text) { return g_core.evalVar(text); }

// The child mode of the test program (see main.cpp): started with QVCORE_PROBE naming an
// output file, it runs InitSFX on its own command line and writes variables there.
int RunProbe(const wchar_t *outputPath);
extern const wchar_t *const kProbeNames[];

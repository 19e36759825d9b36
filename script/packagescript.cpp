// packagescript.cpp: default variables, command-line switches, destination, and the
// script's result.
#include "packagescript.h"

#include "../qvcore/qvcore.h"
#include "packageconstants.h"
#include "scriptstate.h"
#include "supportops.h"

ScriptState g_script;

// Sets result to QVFindString(%PARAMS%, switchText) and tells whether the switch occurs.
static bool HasSwitch(const wchar_t *resultName, const wchar_t *resultReference,
                      const wchar_t *switchText) {
  SetVar(resultName, QVFindString(L"%PARAMS%", switchText, 1, 0));
  return !TestCondition(resultReference, L"0", kConditionEqual);
}

static void RunPreparation(void) {
  g_script.createFolders = false;

  SetVar(L"EXITCODE", L"0");
  SetVar(L"TOTALEXTFILE", L"0");
  SetVar(L"NEEDREBOOT", L"0");
  SetVar(L"SILENT", L"0");
  SetVar(L"ARCFILEVER", QV_PACKAGE_VERSION);
  SetVar(L"ARCPRODVER", QV_PACKAGE_VERSION);

  EnvironmentToVariable(L"USERPROFILE", L"USERPROFILE");

  wchar_t number[kNumberTextUnits];
  SetVar(L"SELLANG", L"English");
  WriteDecimal(1033, number);
  SetVar(L"QVLANGID", number);

  SetVar(L"DESTPATH", L"");
  SetVar(L"VCOMPMAIN", L"1");
  SetVar(L"QVDLGWIZLOOK", L"1");
  SetVar(L"QVWIZLABEL", L"");
  SetVar(L"QVDLGNEXTC", L"#Next");

  g_script.pageCounter = 0;
  g_script.logCreatedFolders = false;

  if (HasSwitch(L"RES1", L"%RES1%", L"/s")) SetVar(L"SILENT", L"1");

  bool destinationSwitch = HasSwitch(L"RES2", L"%RES2%", L"/d");
  SetVar(L"DPATH", L"%MYDOCDIR%");
  if (destinationSwitch && !TestCondition(L"%PARAM3%", L"", kConditionEqual))
    SetVar(L"DPATH", L"%PARAM3%");

  if (HasSwitch(L"RES3", L"%RES3%", L"/l")) SetVar(L"LAUNCH", L"1");

  SetVar(L"DESTPATH", L"%DPATH%\\" QV_DESTINATION_FOLDER);
  SetVar(L"QVWIZHEADER", L"%QVSFXPATH%\\qvheader.bmp");
}

int RunPackageScript(void) {
  RunPreparation();
  return ReadDecimal32(EvalVar(L"%EXITCODE%"));
}

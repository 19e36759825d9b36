// packagescript.cpp: the package script: default variables, command-line switches, the
// destination page, the extraction, the final page and the launch.
#include "packagescript.h"

#include "conditions.h"
#include "corebinding.h"
#include "destinationcheck.h"
#include "destinationpage.h"
#include "extractpayload.h"
#include "finalpage.h"
#include "launchstep.h"
#include "numbertext.h"
#include "overwrite.h"
#include "packagestrings.h"
#include "pathhelpers.h"
#include "progresswindow.h"
#include "runreport.h"
#include "scriptstate.h"
#include "usagebox.h"
#include "variableimports.h"

ScriptState g_script;

static bool IsOne(const wchar_t *reference) { return TestCondition(reference, L"1", kConditionEqual); }

// RES1 to RES3 tell whether /s, /d and /l were given ("1") or not ("0").
static void SetSwitchResult(const wchar_t *name, bool given) { SetVar(name, given ? L"1" : L"0"); }

// The composed destination's buffer: more than the extraction's whole path, so that the
// first kWholePathUnits - 1 units, all the extraction takes, are the same as ever.
enum { kComposedUnits = 2 * kWholePathUnits };

// "%DPATH%\<destination folder>", for SetVarLiteral: the folder name is the package's
// own (its title by default) and goes in as it is, never evaluated.
static void ComposeDestination(wchar_t *text, size_t capacity) {
  EvalVarBuf(L"%DPATH%", text, (int)(capacity * sizeof(wchar_t)));
  if (AppendText(text, capacity, L"\\")) AppendText(text, capacity, g_package.destinationFolder);
}

// Reports a folder that CreateFolderPath made to the uninstall log.
static void LogCreatedFolder(const wchar_t *folder) { AddUninstLog(1, folder); }

// The usage box and a refused command line; returns 0 to go on, or the script's result.
enum { kUsageShown = -1 };
static int RunCommandLine(const PackageScriptInputs *inputs) {
  const CommandLine *line = inputs->commandLine;
  // A temporary package has no destination to choose.
  const wchar_t *refused = line->refused;
  if (refused == nullptr && g_package.temporary && line->destination != nullptr) refused = L"/d";
  if (refused != nullptr) {
    ReportLine(L"Error: refused argument ", refused);
    if (!line->silent) ShowUsage(refused, inputs->title);
    return kExitCommandLineRefused;
  }
  if (!line->help) return 0;
  if (!g_report.unattended) ShowUsage(nullptr, inputs->title);
  return kUsageShown;
}

static void RunPreparation(const PackageScriptInputs *inputs) {
  LoadPackageStrings(inputs->instance);
  g_overwrite.extractedFiles = 0;
  // The payload's folders arrive as it holds them, empty ones too, with their own times.
  g_script.createFolders = true;

  SetVar(L"EXITCODE", L"0");
  SetVar(L"TOTALEXTFILE", L"0");
  SetVar(L"NEEDREBOOT", L"0");
  SetVar(L"SILENT", L"0");
  SetVar(L"ARCFILEVER", g_package.version);
  SetVar(L"ARCPRODVER", g_package.version);

  EnvironmentToVariable(L"USERPROFILE", L"USERPROFILE");

  // The language InitSFX chose for the user's interface; English when the library
  // publishes none (a reference to an unset variable evaluates to itself).
  const wchar_t *chosen = L"%QVUSERLANG%";
  bool published = CompareUnits(EvalVar(chosen), chosen) != 0;
  SetVar(L"SELLANG", published ? chosen : L"English");
  SetVar(L"QVLANGID", published ? L"%QVUSERLANGID%" : L"1033");

  SetVar(L"DESTPATH", L"");
  SetVar(L"VCOMPMAIN", L"1");
  SetVar(L"QVDLGWIZLOOK", L"1");
  SetVar(L"QVWIZLABEL", L"");
  SetVar(L"QVDLGNEXTC", L"#Next");

  g_script.pageCounter = 0;
  g_script.logCreatedFolders = false;
  SetFolderCreatedHook(g_script.logCreatedFolders ? LogCreatedFolder : nullptr);

  // The switches, each a whole argument (commandline.h); an existing file is replaced or
  // kept without asking when the line says so.
  const CommandLine *line = inputs->commandLine;
  SetSwitchResult(L"RES1", line->silent);
  if (line->silent) SetVar(L"SILENT", L"1");
  SetSwitchResult(L"RES2", line->destination != nullptr);
  SetVar(L"DPATH", L"%MYDOCDIR%");
  if (line->destination != nullptr) {
    // A relative folder is the start directory's, never the work folder's.
    wchar_t start[kWholePathUnits], folder[kWholePathUnits];
    ReadStartDirectory(start);
    // A path the system took for a device ("x\\COM1.txt" is "\\.\COM1"), or one with a part
    // the resolution would change ("x.\\y"), is the user's own text in the message that
    // refuses it.
    bool device = false;
    bool resolved = !HasDroppedEnding(line->destination) &&
                    ResolveDestination(line->destination, start, folder, kWholePathUnits);
    if (resolved) device = folder[0] == L'\\' && folder[1] == L'\\' && folder[2] == L'.' && folder[3] == L'\\';
    if (resolved && !device)
      SetVarLiteral(L"DPATH", folder);
    else
      SetVarLiteral(L"DPATH", line->destination); // refused by the check before extraction
  }
  SetSwitchResult(L"RES3", line->launch);
  if (line->launch) SetVar(L"LAUNCH", L"1");
  if (line->policy == kPolicyReplace) g_overwrite.mode = kOverwriteAll;
  if (line->policy == kPolicySkip) g_overwrite.mode = kOverwriteNone;

  wchar_t destination[kComposedUnits];
  ComposeDestination(destination, kComposedUnits);
  SetVarLiteral(L"DESTPATH", destination);
  // A temporary package extracts into the work folder, removed with it at the end.
  if (g_package.temporary) SetVar(L"DESTPATH", L"%QVSFXPATH%payload");
  SetVar(L"QVWIZHEADER", L"%QVSFXPATH%\\qvheader.bmp");
  SetVarLiteral(L"DESTFOLDER", g_package.destinationFolder); // named by the usage text
}

// The destination page; returns 0 to go on, or the script's result.
static int RunDestination(const PackageScriptInputs *inputs) {
  SetVar(L"DLGSELPROMPT", L"#BrowseFolders");
  SetVar(L"DLGSELPATH", L"%DESTPATH%");
  SetVar(L"QVDLGCAPTION", L"#WizDirTitle");
  SetVar(L"DLGSELPROMPT2", L"#AskBrowseFolders");
  if (g_package.temporary) return 0;
  if (IsOne(L"%SILENT%")) {
    // Nobody can correct a silent destination: one message, and nothing is extracted.
    wchar_t typed[kWholePathUnits];
    EvalVarBuf(L"%DESTPATH%", typed, sizeof typed);
    return AcceptDestination(nullptr, typed, inputs->title, L"DESTPATH") == kDestinationOk ? 0
                                                                                          : kScriptDestinationRefused;
  }
  int page = ShowDialogBox(L"dlgwizseldir", DestinationPageCallback);
  if (page == kPageCancelled) return kScriptCancelled;
  if (page == QV_DIALOG_NOT_CREATED) return kScriptPageFailed;
  SetVar(L"DESTPATH", L"%DLGSELPATH%");
  g_script.pageCounter++;
  return 0;
}

// The extraction; returns 0 to go on, or the script's result.
static int RunExtraction(const PackageScriptInputs *inputs) {
  SetVar(L"QVEXTTEXT", L"#Extracting");
  SetVar(L"QVEXTHC", L"0");
  wchar_t destination[kWholePathUnits];
  EvalVarBuf(L"%DESTPATH%", destination, sizeof destination);
  ExtractionJob job;
  job.packagePath = inputs->packagePath;
  job.payloadOffset = inputs->payloadOffset;
  job.destination = destination;
  job.caption = inputs->title;
  job.silent = IsOne(L"%SILENT%");
  job.createFolders = g_script.createFolders;
  job.logCreatedFolders = g_script.logCreatedFolders;
  job.progressCallback = ProgressBoxCallback;
  job.perFile = PrepareTargetFile;
  ReportLine(L"Destination: ", destination);
  int error = ExtractPayload(&job);
  wchar_t number[kNumberTextUnits];
  WriteDecimal(g_overwrite.extractedFiles, number);
  SetVar(L"TOTALEXTFILE", number);
  if (ExtractionWasCancelled()) return kScriptCancelled;
  if (error != 0) {
    WriteDecimal(ExtractionErrorNumber(error), number);
    SetVar(L"QVEXTERR", number);
    ShowReport(nullptr, EvalVar(L"#ErrorUnpacking %QVEXTERR%"), inputs->title, MB_ICONERROR);
    return kScriptExtractionFailed;
  }
  return 0;
}

// The final page and the launch; returns 0 to go on, or the script's result. A temporary
// package shows no final page: it launches its installer (also silently, without /l) and
// waits for it before its files are removed.
static int RunFinal(const PackageScriptInputs *inputs) {
  bool wait = g_package.wait || g_package.temporary || inputs->commandLine->wait;
  for (;;) {
    g_script.pageCounter = 0;
    if (g_package.temporary) {
      SetVar(L"QVRUNTASK1S", L"1");
      break;
    }
    if (IsOne(L"%SILENT%") && !IsOne(L"%LAUNCH%")) return 0;
    SetVar(L"QVWIZWATERM", L"%QVSFXPATH%\\qvwaterm.bmp");
    // An author's data folder may lack the document of a language: the English one then,
    // rather than an empty page.
    if (ReplaceVarInFile(L"%QVSFXPATH%\\qvfin%SELLANG%.rtf", L"%QVSFXPATH%\\qvfin%SELLANG%srv.rtf", 1) != 0)
      ReplaceVarInFile(L"%QVSFXPATH%\\qvfinEnglish.rtf", L"%QVSFXPATH%\\qvfin%SELLANG%srv.rtf", 1);
    SetVar(L"QVDLGRICHTEXT", L"%QVSFXPATH%\\qvfin%SELLANG%srv.rtf");
    // A package without an installer to launch leaves launch task 1 hidden.
    if (g_package.launchTarget[0] != 0) SetVar(L"QVRUNTASK1V", L"1");
    SetVar(L"QVRUNTASK1S", L"1");
    SetVar(L"QVRUNTASK1C", L"#DefTaskDesc");
    int page = IsOne(L"%SILENT%") ? 0 : ShowDialogBox(L"dlgwizfinal", FinalPageCallback);
    if (page == kPageBack) continue;
    if (page == QV_DIALOG_NOT_CREATED) return kScriptPageFailed;
    break;
  }
  return LaunchInstaller(wait, IsOne(L"%SILENT%"), inputs->title);
}

int RunPackageScript(const PackageScriptInputs *inputs) {
  RunPreparation(inputs);
  int result = RunCommandLine(inputs);
  if (result == kUsageShown) return 0;
  if (result == 0) result = RunDestination(inputs);
  if (result == 0) result = RunExtraction(inputs);
  if (result == 0) result = RunFinal(inputs);
  if (result != 0) return result;
  return ReadDecimal32(EvalVar(L"%EXITCODE%"));
}

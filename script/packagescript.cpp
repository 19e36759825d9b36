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
#include "runstate.h"
#include "scriptnames.h"
#include "scriptstate.h"
#include "usagebox.h"
#include "variableimports.h"

// Runs the package from start to finish: preparation, destination page, extraction, final page and
// launch. The steps pass data to each other mainly through script variables, with g_script holding
// the flags and the page counter that the page callbacks read. Each step after the preparation
// returns 0 to go on, and the first other value ends the run and becomes its result. Silent mode
// skips the pages but still sets the variables that later steps read.
ScriptState g_script;

// RES1 to RES3 tell whether /s, /d and /l were given ("1") or not ("0").
static void SetSwitchResult(const wchar_t *name, bool given) { SetVar(name, given ? L"1" : L"0"); }

// The composed destination's buffer: more than the extraction's whole path, so that the
// first kWholePathUnits - 1 units, all the extraction takes, are the same as ever.
enum { kComposedUnits = 2 * kWholePathUnits };

// The summary of the files passed over: its heading and the list of their paths.
enum { kFailedSummaryUnits = kWholePathUnits + kFailedNamesUnits };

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
static int RunCommandLine(const PackageScriptInputs *inputs, const RunState *run) {
  const CommandLine *line = inputs->commandLine;
  const wchar_t *refused = line->refused;
  // A temporary package has no destination to choose.
  if (refused == nullptr && g_package.temporary && line->destination != nullptr) refused = L"/d";
  if (refused == nullptr && g_package.temporary && line->folder != nullptr) refused = kDirSwitch;
  // Nothing to give arguments to, nothing to wait for: never a success with nothing started.
  bool launches = g_package.launchTarget[0] != 0;
  if (refused == nullptr && !launches && line->arguments != nullptr) refused = kArgsSwitch;
  if (refused == nullptr && !launches && line->wait) refused = L"/w";
  if (refused != nullptr) {
    ReportLine(L"Error: refused argument ", refused);
    if (!run->silent) ShowUsage(refused, inputs->title);
    return kExitCommandLineRefused;
  }
  if (!line->help) return 0;
  if (!run->unattended) ShowUsage(nullptr, inputs->title);
  return kUsageShown;
}

// Decides the run from the command line, the package's strings and start-up.
static void DecideRun(const PackageScriptInputs *inputs, RunState *run) {
  const CommandLine *line = inputs->commandLine;
  run->silent = line->silent;
  run->unattended = IsUnattended(line);
  // /w asks for a launch to wait for; /quiet is the whole install.
  run->launch = line->launch || line->wait || line->quiet;
  run->wait = g_package.wait || g_package.temporary || line->wait || line->quiet;
  run->exactFolder = line->folder != nullptr;
  run->startDirectory = inputs->startDirectory;
  run->extraArguments = line->arguments != nullptr ? line->arguments : L"";
  run->requiredBytes = 0;
  run->failedFiles = 0;
}

static void RunPreparation(const PackageScriptInputs *inputs, RunState *run) {
  LoadPackageStrings(inputs->instance);
  DecideRun(inputs, run);
  g_overwrite.extractedFiles = 0;
  // The payload's folders arrive as it holds them, empty ones too, with their own times.
  g_script.createFolders = true;

  SetVar(kExitCodeVariable, L"0");
  SetVar(L"TOTALEXTFILE", L"0");
  SetVar(L"NEEDREBOOT", L"0");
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

  // The switches (commandline.h), published for the data files; the run itself goes by
  // *run. An existing file is replaced or kept without asking when the line says so.
  const CommandLine *line = inputs->commandLine;
  SetSwitchResult(L"RES1", run->silent);
  SetSwitchResult(L"SILENT", run->silent);
  SetSwitchResult(L"RES2", line->destination != nullptr || line->folder != nullptr);
  SetVar(L"DPATH", L"%MYDOCDIR%");
  // A relative folder is the start directory's, never the work folder's. One that cannot
  // be resolved goes in as given and is refused by the check before extraction; so does a
  // path the system took for a device ("x\\COM1.txt" is "\\.\COM1") or one with a part the
  // resolution would change ("x.\\y"): the message names the user's own text.
  const wchar_t *given = line->folder != nullptr ? line->folder : line->destination;
  wchar_t resolved[kWholePathUnits] = {};
  if (given != nullptr) {
    bool taken = !HasDroppedEnding(given) && ResolveDestination(given, run->startDirectory, resolved, kWholePathUnits);
    if (taken && resolved[0] == L'\\' && resolved[1] == L'\\' && resolved[2] == L'.' && resolved[3] == L'\\')
      taken = false;
    if (!taken) CopyText(resolved, kWholePathUnits, given);
  }
  if (line->destination != nullptr) SetVarLiteral(L"DPATH", resolved);
  SetSwitchResult(L"RES3", line->launch);
  SetSwitchResult(L"LAUNCH", run->launch);
  // /quiet replaces what an earlier install left, unless /o: says otherwise.
  int policy = line->policy == kPolicyAsk && line->quiet ? kPolicyReplace : line->policy;
  if (policy == kPolicyReplace) g_overwrite.mode = kOverwriteAll;
  if (policy == kPolicySkip) g_overwrite.mode = kOverwriteNone;

  wchar_t destination[kComposedUnits];
  ComposeDestination(destination, kComposedUnits);
  // /dir= names the destination itself.
  SetVarLiteral(L"DESTPATH", run->exactFolder ? resolved : destination);
  // A temporary package extracts into the work folder, removed with it at the end.
  if (g_package.temporary) SetVar(L"DESTPATH", L"%QVSFXPATH%payload");
  SetVar(L"QVWIZHEADER", L"%QVSFXPATH%\\qvheader.bmp");
  SetVarLiteral(L"DESTFOLDER", g_package.destinationFolder); // named by the usage text
}

// The destination page; returns 0 to go on, or the script's result.
static int RunDestination(const PackageScriptInputs *inputs, RunState *run) {
  SetVar(L"DLGSELPROMPT", L"#BrowseFolders");
  SetVar(kSelectedPathVariable, L"%DESTPATH%");
  SetVar(L"QVDLGCAPTION", L"#WizDirTitle");
  SetVar(L"DLGSELPROMPT2", kAskBrowseFoldersText);
  SetVar(L"DLGSELSPACE", L""); // the page writes its space line itself
  if (g_package.temporary) return 0;
  // What the payload takes, from its archive's header: a destination whose drive lacks it
  // is refused before anything is written. An archive that cannot be read is the
  // extraction's to report.
  if (!MeasurePayload(inputs->packagePath, inputs->payloadOffset, &run->requiredBytes)) run->requiredBytes = 0;
  if (run->silent) {
    // Nobody can correct a silent destination: one message, and nothing is extracted.
    wchar_t typed[kWholePathUnits];
    EvalVarBuf(L"%DESTPATH%", typed, sizeof typed);
    int checked =
        AcceptDestination(nullptr, typed, run->startDirectory, run->requiredBytes, inputs->title, L"DESTPATH");
    return checked == kDestinationOk ? 0 : kScriptDestinationRefused;
  }
  PrepareDestinationPage(run);
  int page = ShowDialogBox(L"dlgwizseldir", DestinationPageCallback);
  if (page == kPageCancelled) return kScriptCancelled;
  if (page == QV_DIALOG_NOT_CREATED) return kScriptPageFailed;
  SetVar(L"DESTPATH", L"%DLGSELPATH%");
  g_script.pageCounter++;
  return 0;
}

// The extraction; returns 0 to go on, or the script's result.
static int RunExtraction(const PackageScriptInputs *inputs, RunState *run) {
  SetVar(L"QVEXTTEXT", L"#Extracting");
  SetVar(L"QVEXTHC", L"0");
  wchar_t destination[kWholePathUnits];
  EvalVarBuf(L"%DESTPATH%", destination, sizeof destination);
  ExtractionJob job;
  job.packagePath = inputs->packagePath;
  job.payloadOffset = inputs->payloadOffset;
  job.destination = destination;
  job.caption = inputs->title;
  job.silent = run->silent;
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
  // Files the user passed over (Continue): the rest is there and the run goes on to its
  // end, which can no longer be a success. Each was logged when it was passed over.
  run->failedFiles = ExtractionFailedFiles();
  if (run->failedFiles != 0) {
    WriteDecimal(run->failedFiles, number);
    SetVar(L"QVEXTFAILED", number);
    wchar_t message[kFailedSummaryUnits];
    EvalVarBuf(L"#extractpartial", message, kWholePathUnits * sizeof(wchar_t));
    AppendText(message, kFailedSummaryUnits, L"\r\n");
    AppendText(message, kFailedSummaryUnits, ExtractionFailedNames());
    ShowReport(nullptr, message, inputs->title, MB_ICONWARNING);
  }
  return 0;
}

// Why a run launches nothing, for the log; null when it launches.
static const wchar_t *NoLaunchReason(const RunState *run) {
  if (g_package.launchTarget[0] == 0) return L"the package has no installer to launch";
  if (g_package.temporary) return nullptr;
  if (run->silent && !run->launch) return L"a silent run launches only with /l, /w or /quiet";
  return nullptr;
}

// The final page and the launch; returns 0 to go on, or the script's result, with the
// installer's exit code in *exitCode when it was waited for. A temporary package shows
// no final page: it launches its installer (also silently, without /l) and waits for it
// before its files are removed.
static int RunFinal(const PackageScriptInputs *inputs, const RunState *run, int *exitCode) {
  const wchar_t *reason = NoLaunchReason(run);
  if (reason != nullptr) ReportLine(kLaunchNothingReport, reason);
  for (;;) {
    g_script.pageCounter = 0;
    if (g_package.temporary) {
      SetVar(kLaunchTaskVariable, L"1");
      break;
    }
    if (run->silent && reason != nullptr) return 0;
    SetVar(L"QVWIZWATERM", L"%QVSFXPATH%\\qvwaterm.bmp");
    // An author's data folder may lack the document of a language: the English one then,
    // rather than an empty page.
    if (ReplaceVarInFile(L"%QVSFXPATH%\\qvfin%SELLANG%.rtf", L"%QVSFXPATH%\\qvfin%SELLANG%srv.rtf", 1) != 0)
      ReplaceVarInFile(L"%QVSFXPATH%\\qvfinEnglish.rtf", L"%QVSFXPATH%\\qvfin%SELLANG%srv.rtf", 1);
    SetVar(L"QVDLGRICHTEXT", L"%QVSFXPATH%\\qvfin%SELLANG%srv.rtf");
    // A package without an installer to launch leaves launch task 1 hidden.
    if (g_package.launchTarget[0] != 0) SetVar(L"QVRUNTASK1V", L"1");
    SetVar(kLaunchTaskVariable, L"1");
    SetVar(L"QVRUNTASK1C", L"#DefTaskDesc");
    int page = run->silent ? 0 : ShowDialogBox(L"dlgwizfinal", FinalPageCallback);
    if (page == kPageBack) continue;
    if (page == QV_DIALOG_NOT_CREATED) return kScriptPageFailed;
    break;
  }
  return LaunchInstaller(run, inputs->title, exitCode);
}

int RunPackageScript(const PackageScriptInputs *inputs) {
  RunState run;
  RunPreparation(inputs, &run);
  int exitCode = 0;
  int result = RunCommandLine(inputs, &run);
  if (result == kUsageShown) return 0;
  if (result == 0) result = RunDestination(inputs, &run);
  if (result == 0) result = RunExtraction(inputs, &run);
  if (result == 0) result = RunFinal(inputs, &run, &exitCode);
  if (result != 0) return result;
  return run.failedFiles != 0 ? kScriptExtractionFailed : exitCode;
}

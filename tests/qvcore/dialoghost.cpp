// dialoghost.cpp: a small program that shows one dialog of QVCore.dll the way the package
// stub does, with a callback that records every event, for the dialog tests to drive.
//
// Usage: dialoghost.exe <data folder> <log file> <what> [options...]
//   <what>      a dialog name, shown with ShowDialogBox; "progress", which runs
//               ShowProgressBox and updates the window from this thread as an extraction
//               does; "progress-overwrite", the same with dlgoverwrite asked on this
//               thread while the progress window is up; or "measure", which shows the
//               five dialogs one after the other, each closed as soon as it stands, and
//               logs for every text whether it fits its control (MeasureCallback).
//   E:V=A       the callback answers A to event E with value V ("*" any value); answers
//               are 0 otherwise. A = "box": show a question box owned by the dialog first
//               and answer 0.
//   --stub      do at QV_EVENT_INIT what the stub's callbacks do there (focus, hide and
//               disable controls), so that the page looks as a package shows it.
//   --set=NAME=VALUE   SetVar after the package's own variables.
//   --lang=NAME SELLANG before the package's own variables (their language keys are
//               evaluated as they are set).
//   --sleep=MS  the progress callback takes this long over QV_EVENT_INIT.
//   --close-while-asking   the progress run posts the close message while the callback's
//               abort question is up, instead of waiting for a confirmed Cancel.
// The data folder is laid out as a package's work folder: QVCore.dll, qvdlg.dat, qvlng.dat
// and the images and document of the runtime archive. The log (UTF-8, one line per fact, written at once) holds:
//   event <e> <value>        the callback was called (before it acts)
//   init-done                QV_EVENT_INIT has been handled
//   item <id> <class>        a control QVDlgGetDlgItem finds at QV_EVENT_INIT
//   result <n>               what ShowDialogBox returned
//   returned <n>             what ShowProgressBox returned
//   progress <n>             the bar was set to n from this thread
//   overwrite <n>            what ShowDialogBox returned for dlgoverwrite
//   cancelled | closed | still-open | answer <n>
//   fit <dialog> <id> ok|over <needed w>x<h> <room w>x<h> <text>   (measure)
//   measured <dialog> <result>                                     (measure)
// The exit code is ShowDialogBox's result, or 0 for a progress run whose window closed.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "qvcore.h"

namespace {

struct Core {
  decltype(&SetVar) setVar;
  decltype(&EvalVarBuf) evalVarBuf;
  decltype(&InitSFX) initSfx;
  decltype(&ReplaceVarInFile) replaceVarInFile;
  decltype(&ShowDialogBox) showDialogBox;
  decltype(&ShowProgressBox) showProgressBox;
  decltype(&QVDlgGetDlgItem) getDlgItem;
};

Core g_core;
HANDLE g_log = INVALID_HANDLE_VALUE;
CRITICAL_SECTION g_logLock;

struct Rule {
  int event;
  int value; // -1: any
  int answer;
  bool box;
};

Rule g_rules[32];
int g_ruleCount = 0;
bool g_stubLook = false;
int g_initSleep = 0;
const wchar_t *g_dialog = L"";
bool g_closeWhileAsking = false;
const wchar_t *g_language = L"English";
volatile LONG g_cancel = 0;
volatile LONG g_asking = 0;
HWND g_progress = nullptr, g_bar = nullptr, g_label = nullptr;

void Log(const wchar_t *format, ...) {
  wchar_t line[1024];
  va_list arguments;
  va_start(arguments, format);
  _vsnwprintf(line, 1022, format, arguments);
  va_end(arguments);
  line[1021] = 0;
  wcscat(line, L"\n");
  char bytes[4096];
  int count = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, nullptr, nullptr);
  EnterCriticalSection(&g_logLock);
  DWORD written;
  if (count > 1) WriteFile(g_log, bytes, (DWORD)(count - 1), &written, nullptr);
  LeaveCriticalSection(&g_logLock);
}

// The library lies beside its data, as in a package's work folder.
bool Bind(const wchar_t *dataFolder) {
  wchar_t path[MAX_PATH];
  if (_snwprintf(path, MAX_PATH, L"%ls\\QVCore.dll", dataFolder) < 0) return false;
  path[MAX_PATH - 1] = 0;
  HMODULE core = LoadLibraryW(path);
  if (core == nullptr) return false;
  g_core.setVar = (decltype(&SetVar))GetProcAddress(core, "SetVar");
  g_core.evalVarBuf = (decltype(&EvalVarBuf))GetProcAddress(core, "EvalVarBuf");
  g_core.initSfx = (decltype(&InitSFX))GetProcAddress(core, "InitSFX");
  g_core.replaceVarInFile = (decltype(&ReplaceVarInFile))GetProcAddress(core, "ReplaceVarInFile");
  g_core.showDialogBox = (decltype(&ShowDialogBox))GetProcAddress(core, "ShowDialogBox");
  g_core.showProgressBox = (decltype(&ShowProgressBox))GetProcAddress(core, "ShowProgressBox");
  g_core.getDlgItem = (decltype(&QVDlgGetDlgItem))GetProcAddress(core, "QVDlgGetDlgItem");
  return g_core.setVar && g_core.evalVarBuf && g_core.initSfx && g_core.replaceVarInFile &&
         g_core.showDialogBox && g_core.showProgressBox && g_core.getDlgItem;
}

// What a package sets before its pages (the values of the sample package).
void SetPackageVariables(const wchar_t *dataFolder) {
  g_core.setVar(L"APPTITLE", L"Varnel 3.2");
  g_core.setVar(L"QVSFXPATH", dataFolder);
  g_core.initSfx(GetModuleHandleW(nullptr));
  g_core.setVar(L"SELLANG", g_language);
  g_core.setVar(L"QVWIZLABEL", L"");
  g_core.setVar(L"QVWIZHEADER", L"%QVSFXPATH%\\qvheader.bmp");
  g_core.setVar(L"DLGSELPROMPT", L"#BrowseFolders");
  g_core.setVar(L"DLGSELPATH", L"%MYDOCDIR%\\Varnel 3.2");
  g_core.setVar(L"DLGSELPROMPT2", L"#AskBrowseFolders");
  // The destination page's space line, as the stub writes it for a small package.
  g_core.setVar(L"QVSPACENEED", L"0.1");
  g_core.setVar(L"QVSPACEFREE", L"12,345.6");
  g_core.setVar(L"DLGSELSPACE", L"#spacerequired\r\n#spacefree");
  g_core.setVar(L"QVEXTTEXT", L"#Extracting");
  g_core.setVar(L"QVEXTHC", L"0");
  g_core.setVar(L"QVWIZWATERM", L"%QVSFXPATH%\\qvwaterm.bmp");
  g_core.replaceVarInFile(L"%QVSFXPATH%\\qvfin%SELLANG%.rtf", L"%QVSFXPATH%\\qvfin%SELLANG%srv.rtf", 1);
  g_core.setVar(L"QVDLGRICHTEXT", L"%QVSFXPATH%\\qvfin%SELLANG%srv.rtf");
  g_core.setVar(L"QVRUNTASK1V", L"1");
  g_core.setVar(L"QVRUNTASK1S", L"1");
  g_core.setVar(L"QVRUNTASK1C", L"#DefTaskDesc");
  g_core.setVar(L"CURFILE", L"%MYDOCDIR%\\Varnel 3.2\\Varnelpkg\\Varnelsetup.msi");
  g_core.setVar(L"CURFILENAME", L"Varnelsetup.msi");
  g_core.setVar(L"QVDLGOVERFILE1", L"%CURFILENAME% (1302528 #Bytes), #Modified 10/20/2023 21:44");
  g_core.setVar(L"QVDLGOVERFILE2", L"#Location %CURFILE%");
  g_core.setVar(L"QVDLGOVERFILE3", L"%CURFILENAME% (1318912 #Bytes), #Modified 03/14/2024 09:05");
  // What the progress label and the wait page name while a package runs.
  g_core.setVar(L"EXTNAME", L"Varnelpkg\\Varnelsetup.msi");
  g_core.setVar(L"LAUNCHFILE", L"Varnelsetup.msi");
}

bool IsDialog(const wchar_t *name) { return lstrcmpiW(g_dialog, name) == 0; }

void HideItem(HWND dialog, int id) { ShowWindow(g_core.getDlgItem(dialog, id), SW_HIDE); }
void DisableItem(HWND dialog, int id) { EnableWindow(g_core.getDlgItem(dialog, id), FALSE); }

// The stub's own QV_EVENT_INIT work, for a package's look.
void ActLikeStub(HWND dialog) {
  if (IsDialog(L"dlgwizseldir")) {
    SetFocus(g_core.getDlgItem(dialog, 20));
    DisableItem(dialog, 3);
  } else if (IsDialog(L"dlgwizfinal")) {
    HideItem(dialog, 7);
    SendMessageW(g_core.getDlgItem(dialog, 6), BM_SETCHECK, BST_CHECKED, 0);
    DisableItem(dialog, 3);
    HideItem(dialog, 2);
  }
}

void LogItems(HWND dialog) {
  for (int id = 0; id <= 30; id++) {
    HWND item = g_core.getDlgItem(dialog, id);
    wchar_t name[64] = L"";
    if (item != nullptr && GetClassNameW(item, name, 64)) Log(L"item %d %ls", id, name);
  }
  if (g_core.getDlgItem(dialog, 999) != nullptr) Log(L"item 999 found");
  if (g_core.getDlgItem(nullptr, 1) != nullptr) Log(L"item of a null dialog found");
}

bool AskQuestion(HWND owner, const wchar_t *text) {
  return MessageBoxW(owner, text, L"dialoghost question", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

int WINAPI RecordingCallback(int event, HWND dialog, int value) {
  Log(L"event %d %d", event, value);
  if (event == QV_EVENT_INIT) {
    LogItems(dialog);
    if (g_stubLook) ActLikeStub(dialog);
    Log(L"init-done");
    return 0;
  }
  for (int i = 0; i < g_ruleCount; i++) {
    const Rule &rule = g_rules[i];
    if (rule.event != event || (rule.value != -1 && rule.value != value)) continue;
    if (rule.box) Log(L"answer %d", AskQuestion(dialog, L"A question from the callback.") ? 1 : 0);
    return rule.answer;
  }
  return 0;
}

// As the stub's progress callback: Cancel and Enter ask before the extraction stops.
int WINAPI ProgressCallback(int event, HWND dialog, int value) {
  Log(L"event %d %d", event, value);
  if (event == QV_EVENT_INIT) {
    if (g_initSleep > 0) Sleep((DWORD)g_initSleep);
    g_progress = dialog;
    g_bar = g_core.getDlgItem(dialog, 20);
    g_label = g_core.getDlgItem(dialog, 21);
    DisableItem(dialog, 3);
    DisableItem(dialog, 1);
    Log(L"init-done");
  } else if ((event == QV_EVENT_COMMAND && value == 2) || event == QV_EVENT_ENTER) {
    InterlockedExchange(&g_asking, 1);
    bool yes = AskQuestion(dialog, L"Do you really want to abort the extraction process?");
    InterlockedExchange(&g_asking, 0);
    Log(L"answer %d", yes ? 1 : 0);
    if (yes) InterlockedExchange(&g_cancel, 1);
  }
  return 0;
}

void ShowProgress(int position, const wchar_t *name) {
  wchar_t text[260];
  _snwprintf(text, 259, L"Extracting Varnelpkg/%ls...", name);
  text[259] = 0;
  SendMessageW(g_label, WM_SETTEXT, 0, (LPARAM)text);
  SendMessageW(g_bar, PBM_SETPOS, (WPARAM)position, 0);
}

// How much room a text needs in its control, in the control's font: a push button's
// text with a margin inside its frame, a check box's beside its box, a single-line label
// on one line, a taller label wrapped to the label's width. Returns false for controls
// that show no text.
bool MeasureText(HWND control, SIZE *needed, SIZE *room, wchar_t *text, int capacity) {
  wchar_t name[32] = L"";
  GetClassNameW(control, name, 32);
  bool button = lstrcmpiW(name, L"Button") == 0;
  if (!button && lstrcmpiW(name, L"Static") != 0) return false;
  // The dialog itself is not shown yet: the control's own visibility counts.
  LONG style = GetWindowLongW(control, GWL_STYLE);
  if (!(style & WS_VISIBLE) || GetWindowTextW(control, text, capacity) == 0) return false;
  RECT client;
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageW(control, WM_GETFONT, 0, 0));
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  RECT box = client;
  UINT format = DT_CALCRECT | DT_LEFT;
  int extraWidth = 0, extraHeight = 0;
  if (button) {
    format |= DT_SINGLELINE;
    if ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
      extraWidth = GetSystemMetrics(SM_CXMENUCHECK) + MulDiv(4, dpi, 96); // the box and its gap
    } else {
      extraWidth = 2 * MulDiv(4, dpi, 96); // the frame and the focus rectangle on either side
      extraHeight = 2 * MulDiv(3, dpi, 96);
    }
  } else if (style & SS_ENDELLIPSIS) {
    format |= DT_SINGLELINE | DT_NOPREFIX;
  } else {
    format |= DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;
  }
  DrawTextW(dc, text, -1, &box, format);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  needed->cx = box.right - box.left + extraWidth;
  needed->cy = box.bottom - box.top + extraHeight;
  room->cx = client.right - client.left;
  room->cy = client.bottom - client.top;
  return true;
}

// The rich text: the line of its last character must end inside the control, so that
// the document shows whole without scrolling.
bool MeasureRichText(HWND control, SIZE *needed, SIZE *room) {
  int length = GetWindowTextLengthW(control);
  if (length == 0) return false;
  RECT client;
  GetClientRect(control, &client);
  POINTL last = {};
  SendMessageW(control, EM_POSFROMCHAR, (WPARAM)&last, length - 1);
  CHARFORMAT2W format = {};
  format.cbSize = sizeof format;
  format.dwMask = CFM_SIZE;
  SendMessageW(control, EM_GETCHARFORMAT, SCF_DEFAULT, (LPARAM)&format);
  HDC dc = GetDC(control);
  int lineHeight = MulDiv(format.yHeight, GetDeviceCaps(dc, LOGPIXELSY), 1440) * 5 / 4; // twips, with leading
  ReleaseDC(control, dc);
  needed->cx = (LONG)last.x;
  needed->cy = (LONG)last.y + lineHeight;
  room->cx = client.right - client.left;
  room->cy = client.bottom - client.top;
  return true;
}

int WINAPI MeasureCallback(int event, HWND dialog, int) {
  if (event != QV_EVENT_INIT) return 0;
  // The progress label as the extraction writes it, the final page as the stub shows it.
  if (IsDialog(L"dlgprogress")) {
    wchar_t text[520];
    g_core.evalVarBuf(L"%QVEXTTEXT%", text, sizeof text);
    SetWindowTextW(g_core.getDlgItem(dialog, 21), text);
  }
  if (IsDialog(L"dlgwizfinal")) ActLikeStub(dialog);
  for (int id = 0; id <= 30; id++) {
    HWND control = g_core.getDlgItem(dialog, id);
    if (control == nullptr) continue;
    wchar_t name[32] = L"", text[1024] = L"";
    GetClassNameW(control, name, 32);
    SIZE needed, room;
    bool rich = wcsncmp(name, L"RichEdit", 8) == 0;
    if (rich ? !MeasureRichText(control, &needed, &room) : !MeasureText(control, &needed, &room, text, 1024)) continue;
    if (rich) GetWindowTextW(control, text, 1024);
    for (wchar_t *unit = text; *unit != 0; unit++)
      if (*unit == L'\r' || *unit == L'\n') *unit = L' ';
    bool fits = needed.cx <= room.cx && needed.cy <= room.cy;
    Log(L"fit %ls %d %ls %dx%d %dx%d %ls", g_dialog, id, fits ? L"ok" : L"over", (int)needed.cx, (int)needed.cy,
        (int)room.cx, (int)room.cy, text);
  }
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  return 0;
}

// Every dialog of the package, in the language of --lang, one after the other.
int MeasureDialogs() {
  static const wchar_t *const kDialogs[] = {L"dlgwizseldir", L"dlgprogress", L"dlgoverwrite", L"dlgwizfinal",
                                            L"dlgwizwait"};
  for (const wchar_t *dialog : kDialogs) {
    g_dialog = dialog;
    Log(L"measured %ls %d", dialog, g_core.showDialogBox(dialog, MeasureCallback));
  }
  return 0;
}


int RunProgress(bool withOverwrite) {
  int returned = g_core.showProgressBox(ProgressCallback);
  Log(L"returned %d", returned);
  if (g_progress == nullptr) return 4;
  Log(L"main item 20 %d", g_core.getDlgItem(g_progress, 20) == g_bar ? 1 : 0);
  for (int position = 0; position <= 60; position += 2) {
    ShowProgress(position, position < 30 ? L"Data1.cab" : L"Varnelsetup.msi");
    if (position == 30 && withOverwrite) Log(L"overwrite %d", g_core.showDialogBox(L"dlgoverwrite", RecordingCallback));
    Sleep(20);
  }
  Log(L"progress 60");
  // Wait for Cancel, still updating the window as a long entry would, also while the
  // abort question is up on the window's thread.
  for (int tick = 0; tick < 1200 && !g_cancel; tick++) {
    if (g_closeWhileAsking && g_asking) {
      Sleep(300); // let the question come up fully
      break;
    }
    ShowProgress(60, L"Varnelsetup.msi");
    Sleep(100);
  }
  Log(g_cancel ? L"cancelled" : L"not cancelled");
  PostMessageW(g_progress, QV_WM_CLOSEPROGRESS, 0, 0);
  for (int tick = 0; tick < 100 && IsWindow(g_progress); tick++) Sleep(100);
  Log(IsWindow(g_progress) ? L"still-open" : L"closed");
  return IsWindow(g_progress) ? 3 : 0;
}

bool ParseRule(const wchar_t *text, Rule *rule) {
  wchar_t *end;
  rule->event = (int)wcstol(text, &end, 10);
  if (end == text || *end != L':') return false;
  const wchar_t *value = end + 1;
  if (*value == L'*') {
    rule->value = -1;
    end = (wchar_t *)value + 1;
  } else {
    rule->value = (int)wcstol(value, &end, 10);
    if (end == value) return false;
  }
  if (*end != L'=') return false;
  const wchar_t *answer = end + 1;
  rule->box = lstrcmpW(answer, L"box") == 0;
  rule->answer = rule->box ? 0 : (int)wcstol(answer, &end, 10);
  return rule->box || (end != answer && *end == 0);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 4) return 64; // see the usage above
  InitializeCriticalSection(&g_logLock);
  g_log = CreateFileW(arguments[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (g_log == INVALID_HANDLE_VALUE) return 65;
  INITCOMMONCONTROLSEX common = {sizeof common, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  if (!Bind(arguments[1])) {
    Log(L"cannot load QVCore.dll");
    return 66;
  }
  g_dialog = arguments[3];
  for (int i = 4; i < count; i++)
    if (wcsncmp(arguments[i], L"--lang=", 7) == 0) g_language = arguments[i] + 7;
  SetPackageVariables(arguments[1]);
  for (int i = 4; i < count; i++) {
    const wchar_t *option = arguments[i];
    if (lstrcmpW(option, L"--stub") == 0) g_stubLook = true;
    else if (wcsncmp(option, L"--sleep=", 8) == 0) g_initSleep = _wtoi(option + 8);
    else if (lstrcmpW(option, L"--close-while-asking") == 0) g_closeWhileAsking = true;
    else if (wcsncmp(option, L"--lang=", 7) == 0) continue; // taken above
    else if (wcsncmp(option, L"--set=", 6) == 0) {
      wchar_t name[64];
      const wchar_t *equals = wcschr(option + 6, L'=');
      if (equals == nullptr || equals - (option + 6) >= 64) return 64;
      lstrcpynW(name, option + 6, (int)(equals - (option + 6)) + 1);
      g_core.setVar(name, equals + 1);
    } else if (g_ruleCount < 32 && ParseRule(option, &g_rules[g_ruleCount])) {
      g_ruleCount++;
    } else {
      Log(L"bad option %ls", option);
      return 64;
    }
  }
  int exitCode;
  if (IsDialog(L"measure")) {
    exitCode = MeasureDialogs();
  } else if (IsDialog(L"progress") || IsDialog(L"progress-overwrite")) {
    exitCode = RunProgress(IsDialog(L"progress-overwrite"));
  } else {
    int result = g_core.showDialogBox(g_dialog, RecordingCallback);
    Log(L"result %d", result);
    exitCode = result;
  }
  CloseHandle(g_log);
  LocalFree(arguments);
  return exitCode;
}

// Records and routines shared by the files of qvdrive, the GUI test driver.
#pragma once
#include <windows.h>

// Longest script line, in UTF-16 units, terminator included.
enum { QV_LINE_CAP = 8192 };
// Longest failure reason, terminator included.
enum { QV_REASON_CAP = 1024 };
// Most top-level windows or child controls looked at in one enumeration.
enum { QV_WINDOW_CAP = 256 };

enum CommandKind {
  CMD_NONE = 0,   // blank line or comment
  CMD_START, CMD_ENV, CMD_WINDOW, CMD_WAIT, CMD_GONE, CMD_WINDOWS, CMD_CAPTION,
  CMD_TEXT, CMD_CONTROLS, CMD_STATE, CMD_CLICK, CMD_CHECK, CMD_SETTEXT, CMD_KEY,
  CMD_CLOSE, CMD_SHOT, CMD_SLEEP, CMD_EXIT, CMD_KILL, CMD_PATH, CMD_POSITION, CMD_PAGE,
  CMD_ELAPSED
};

// One parsed script line. The text fields point into the line buffer the
// command was parsed from, so a command lives only as long as its line.
struct Command {
  int kind;
  DWORD number;          // control id, virtual key, milliseconds to sleep
  DWORD checked;         // check: the wanted state, 0 or 1
  DWORD timeoutMs;       // window, wait, gone, exit
  const wchar_t *path;   // start: program; shot: file; path: folder name
  const wchar_t *text;   // start: command-line tail; window: caption (may be null);
                         // settext: new text; env: NAME=VALUE or NAME
};

// What the driver knows about the program under test and its current window.
struct DriverState {
  HANDLE process;        // null until start, null again after exit or kill
  DWORD pid;
  HWND window;           // the current window, null until window or wait finds one
  LARGE_INTEGER startedAt;  // performance counter just before the last start; 0 before any
  const wchar_t *failShotPath;  // where to save a screenshot when a command fails, or null
  wchar_t *desktop;             // the desktop programs start on (owndesktop.h), or null
};

// script.cpp
// Parses one line (without its line break) in place. Returns 0, or 1 with a reason.
int ParseCommand(wchar_t *line, Command *command, wchar_t *reason, size_t reasonCap);

// output.cpp
// Writes one result line to stdout as UTF-8: head, then (if text is not null) a
// space and text with line breaks, tabs, other control characters and
// backslashes escaped.
void WriteResult(const wchar_t *head, const wchar_t *text);
// Copies text into out with the escapes of WriteResult, plus spaces written as
// \x20 so that the result stays one field. Cuts the text to fit.
void EscapeToken(const wchar_t *text, wchar_t *out, size_t outCap);
void FormatText(wchar_t *out, size_t outCap, const wchar_t *format, ...);

// commands.cpp
// Runs one command. Returns 0, or 1 with a reason.
int RunCommand(DriverState *state, const Command *command, wchar_t *reason, size_t reasonCap);
// After a failure: lists the process's visible windows, saves the failure
// screenshot if one was asked for, and ends the process.
void ReportFailureContext(DriverState *state);
// At the end of a script: ends a process that is still running.
void EndLeftoverProcess(DriverState *state);

// windows.cpp
struct WindowList {
  HWND items[QV_WINDOW_CAP];
  int count;
};
// The visible top-level windows of a process, in Z order (topmost first);
// onlyEnabled leaves out disabled ones; caption, when not null, must match exactly.
void ListProcessWindows(DWORD pid, int onlyEnabled, const wchar_t *caption, WindowList *list);
// The window a person would deal with next among the listed ones: the
// foreground window, else an owned window (a box above its owner), else the topmost.
HWND PickWindow(const WindowList *list);
// All descendants of a window, in the order EnumChildWindows gives them.
void ListControls(HWND window, WindowList *list);
// The descendant of window with the control id, or null. Ids are compared in
// full and, for ids up to 0xFFFF, on their low 16 bits as well, because a dialog
// template stores 16-bit ids and 0xFFFF may come back sign-extended.
HWND FindControl(HWND window, DWORD id);
// The control's text through WM_GETTEXT, in a buffer from HeapAlloc that the
// caller frees. Returns 0, or 1 when the control does not answer.
int ReadControlText(HWND control, wchar_t **text);
// BM_GETCHECK for buttons, 0 for every other class. -1 when the control does not answer.
int ReadCheckState(HWND control);
int IsButtonClass(HWND control);
// Whether this session can show windows at all (it cannot without a display).
int CanCreateWindows(void);

// screenshot.cpp
// Saves what the screen shows of the window (frame included) as a 24-bit BMP.
// Returns 0, or 1 with a reason.
int SaveWindowShot(HWND window, const wchar_t *path, wchar_t *reason, size_t reasonCap);

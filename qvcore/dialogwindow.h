// dialogwindow.h: a dialog of qvdlg.dat while it is on screen (its windows, the GDI
// objects they draw with, the state of its message loop) and the routines that build,
// run and release it.
#pragma once

#include <windows.h>

#include "dialogdata.h"
#include "qvcore.h"

// Why a dialog was not shown, for the message that says so.
enum { kDialogCreateFailed = 100 }; // beside the DialogDataResult values

struct DialogProblem {
  int result;            // a DialogDataResult, or kDialogCreateFailed
  DWORD readError;       // qvdlg.dat could not be read; ERROR_NOT_READY: InitSFX has not run
  DWORD createError;     // the Win32 error of the window that could not be created
  DialogDataError error; // where the definition is damaged
};

// What the library made of one item of the definition.
struct DialogControl {
  HWND window;
  COLORREF background; // what its background shows: its own colour or its parent's
  HBRUSH brush;        // of background; owned by the dialog's brush table
  HBITMAP bitmap;      // an image's picture, or null
  WNDPROC richProc;    // a rich text's own window procedure, which the library's wraps
};

enum { kMaxDialogBrushes = 16 };

struct DialogBrush {
  COLORREF colour;
  HBRUSH brush;
};

struct DialogWindow {
  DialogDefinition definition;
  DialogControl *controls; // one per item of the definition
  HWND frame;
  int dpi;
  HFONT font, boldFont, headingFont;
  int lineHeight, headingLineHeight; // of the message font and of the heading font
  DialogBrush brushes[kMaxDialogBrushes];
  int brushCount;
  HMODULE richEdit;
  const wchar_t *richClass;
  HICON bigIcon, smallIcon;
  bool holdsClasses;
  DialogCallback callback;
  bool progress;     // dlgprogress under ShowProgressBox: only QV_WM_CLOSEPROGRESS ends it
  HWND focus;        // the control that gets the focus when the dialog is activated
  int defaultButton; // index of the D button, or -1
  int depth;         // callbacks running (a callback may run a message loop of its own)
  bool ended;
  int result;
};

void DialogWindowInit(DialogWindow *dialog, DialogCallback callback, bool progress);

// Looks the dialog up in qvdlg.dat as InitSFX read it. Returns a DialogDataResult.
int LoadDialogDefinition(const wchar_t *name, DialogDefinition *definition, DialogProblem *problem);
// Tells the user, in a message box of its own, why the dialog called name is not shown.
void ReportDialogProblem(const wchar_t *name, const DialogProblem *problem);

// Creates the dialog's windows, hidden, with the captions and files evaluated now.
// Returns 0, or a Win32 error code; ReleaseDialogWindow cleans up either way.
DWORD BuildDialogWindow(DialogWindow *dialog);
// Shows the frame and gives the focus to the control the callback chose or the default.
void ShowDialogWindow(DialogWindow *dialog);
// Runs the dialog's messages on the calling thread until it has ended.
void RunDialogLoop(DialogWindow *dialog);
// Destroys the windows and releases everything BuildDialogWindow acquired.
void ReleaseDialogWindow(DialogWindow *dialog);

// Delivers an event to the callback; a non-zero answer to QV_EVENT_COMMAND or
// QV_EVENT_ENTER ends a dialog of ShowDialogBox with that answer.
int CallDialog(DialogWindow *dialog, int event, int value);
// The close box, Alt+F4 and Escape: ends a dialog with QV_DIALOG_CLOSED without asking the
// callback; on the progress window they act as its Cancel button (id 2) while that is
// visible and enabled, and do nothing otherwise, as only QV_WM_CLOSEPROGRESS closes it.
void RequestDialogClose(DialogWindow *dialog);

// Window classes and their procedures (dialogprocs.cpp).
extern const wchar_t kDialogFrameClass[];
extern const wchar_t kDialogPanelClass[];
extern const wchar_t kDialogImageClass[];
LRESULT CALLBACK DialogFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DialogPanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DialogImageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DialogRichTextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The dialog a window of it belongs to, or null; the item a control shows, or -1.
DialogWindow *DialogOfWindow(HWND window);
int ItemOfWindow(const DialogWindow *dialog, HWND window);
// Gives the focus back to the control that had it, or to the first one that can take it.
void RestoreDialogFocus(DialogWindow *dialog);

// Placement (dialogplace.cpp): the owner and top-left corner of a frame of the given
// outer size, and the place a page leaves for the next one.
void PlaceDialogFrame(const DialogWindow *dialog, int width, int height, HWND *owner, POINT *topLeft);
void RememberPagePlace(const DialogWindow *dialog);

// 96-DPI pixels of qvdlg.dat in the dialog's pixels.
inline int ScaleToDpi(const DialogWindow *dialog, int value) { return MulDiv(value, dialog->dpi, kDesignDpi); }

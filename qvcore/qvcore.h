// qvcore.h: the public interface of QVCore.dll, the runtime library of a qvsfx package.
//
// The package stub loads QVCore.dll from its work folder and binds every operation
// below by its undecorated name at the first call (GetProcAddress), so each one is
// exported under exactly the name written here, with the WINAPI (stdcall) convention.
// Other programs may load the library the same way. All texts are null-terminated
// UTF-16.
//
// Texts and evaluation
//   A variable is a named text. Names are upper case by convention (DESTPATH).
//   Evaluating a text replaces every %NAME% whose variable is set by the variable's
//   value, evaluated in turn; a reference to a variable that is not set stays as it
//   is, so that it can resolve at a later evaluation. A language key, "#" followed by
//   letters and ending at the first non-letter, is replaced by the selected language's
//   text for it (keys match without regard to letter case); a key the language data
//   does not hold stays as it is. A lone "%" stays a "%".
//
// Threads
//   Every operation may be called from any thread; the variable store is shared.
//   Texts returned by EvalVar and QVFindString live in storage of the calling thread
//   that stays valid until that thread's next call of either operation.
#pragma once

#include <windows.h>

#if defined(QVCORE_BUILD)
#define QVCORE_API __declspec(dllexport)
#else
#define QVCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Dialog events, delivered to a DialogCallback on the dialog's thread.
enum {
  QV_EVENT_INIT = 0,    // the dialog is initialised; value 0
  QV_EVENT_COMMAND = 1, // a control was activated; value: its id
  QV_EVENT_CLOSING = 2, // the dialog is closing
  QV_EVENT_ENTER = 3    // the Enter key was pressed
};

// Results of ShowDialogBox besides the callback's own non-zero answers.
enum {
  QV_DIALOG_CLOSED = 2,     // the window's close box was used
  QV_DIALOG_NOT_CREATED = 4 // the dialog could not be created
};

// Answers of CheckFileProp.
enum {
  QV_FILEPROP_SKIP = 0,     // leave this file out
  QV_FILEPROP_GO_ON = 1,    // write it where it is
  QV_FILEPROP_REDIRECTED = 2 // a new path has been written into the buffer
};

// Private window message that closes the progress window (WM_USER + 14).
#define QV_WM_CLOSEPROGRESS (WM_USER + 14)

// A dialog callback: (event, dialog window, value) -> answer. A non-zero answer to
// QV_EVENT_COMMAND or QV_EVENT_ENTER closes the dialog and becomes ShowDialogBox's result.
typedef int(WINAPI *DialogCallback)(int event, HWND dialog, int value);

// Stores value, evaluated now, as the variable name. Returns 0, or 1 when the name is
// empty or memory runs out.
QVCORE_API int WINAPI SetVar(const wchar_t *name, const wchar_t *value);

// Evaluates text. Returns the result in storage of the calling thread (see Threads).
QVCORE_API const wchar_t *WINAPI EvalVar(const wchar_t *text);

// Evaluates text into buffer, which holds sizeInBytes bytes: at most sizeInBytes/2 - 1
// units are written, then a terminator; a longer result is cut. Nothing is written when
// sizeInBytes is below 2. Returns the number of units written, terminator excluded.
QVCORE_API int WINAPI EvalVarBuf(const wchar_t *text, wchar_t *buffer, int sizeInBytes);

// Initialises the library once the stub has published QVSFXPATH and the other start-up
// variables: reads the command line (PARAMS, PARAM1, PARAM2, ...), the user's folders
// (MYDOCDIR and the others listed in README) and the data files of %QVSFXPATH%.
// Missing or malformed data files leave language keys unresolved. Returns 0.
QVCORE_API int WINAPI InitSFX(HINSTANCE stub);

// Asks the per-file rules (qvfprop.dat) about the payload file at path; mode 0 is the
// only mode. path is a buffer of sizeInBytes bytes. Returns QV_FILEPROP_SKIP,
// QV_FILEPROP_GO_ON, or QV_FILEPROP_REDIRECTED with the new path in the buffer.
QVCORE_API int WINAPI CheckFileProp(int mode, wchar_t *path, int sizeInBytes);

// The 1-based position, as a decimal text, of the first occurrence of the evaluated part
// in the evaluated text at or after position start; "0" when there is none. matchCase 0
// ignores letter case. The result lives in storage of the calling thread.
QVCORE_API const wchar_t *WINAPI QVFindString(const wchar_t *text, const wchar_t *part, int start,
                                               int matchCase);

// Writes the file target with the content of source and its variable references
// replaced; both names are evaluated first. Mode 1 treats the content as RTF, so that
// replaced values show as plain text. Returns 0, or a Win32 error code.
QVCORE_API int WINAPI ReplaceVarInFile(const wchar_t *source, const wchar_t *target, int mode);

// Records an item created by the package (kind 1: a folder) in the uninstall log, in
// call order. Returns 0, or a Win32 error code.
QVCORE_API int WINAPI AddUninstLog(int kind, const wchar_t *path);

// Shows the dialog of qvdlg.dat named dialog, modal on the calling thread, and returns
// the callback's non-zero answer, QV_DIALOG_CLOSED or QV_DIALOG_NOT_CREATED.
QVCORE_API int WINAPI ShowDialogBox(const wchar_t *dialog, DialogCallback callback);

// Shows dlgprogress on a thread of the library and returns once the callback has handled
// QV_EVENT_INIT (or once creating the window failed). The window closes on
// QV_WM_CLOSEPROGRESS. Returns 0, or QV_DIALOG_NOT_CREATED.
QVCORE_API int WINAPI ShowProgressBox(DialogCallback callback);

// The window of control id in a dialog shown by the library, or null.
QVCORE_API HWND WINAPI QVDlgGetDlgItem(HWND dialog, int id);

#ifdef __cplusplus
}
#endif

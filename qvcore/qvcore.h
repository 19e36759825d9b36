// qvcore.h: the public interface of QVCore.dll, the runtime library of a qvsfx package.
//
// The package stub loads QVCore.dll from its work folder and binds every operation
// below that it calls (all but QVChooseLanguage) by its undecorated name right after
// loading (GetProcAddress), so each one is exported under exactly the name written here,
// with the WINAPI (stdcall) convention.
// Other programs may load the library the same way. All texts are null-terminated
// UTF-16.
//
// Texts and evaluation
//   A variable is a named text. A name consists of the upper-case letters A to Z, the
//   digits and "_" (DESTPATH, QVRUNTASK1S); lower case is left out on purpose, so that
//   printf-style texts such as "%lld" and "%02d" pass evaluation unchanged.
//   Evaluating a text replaces every %NAME% whose variable is set by the variable's
//   value, evaluated in turn; a reference to a variable that is not set stays as it
//   is, percent signs included, so that it can resolve at a later evaluation. A
//   language key, "#" followed by the letters A to Z and a to z and ending at the first
//   other character, is replaced by the selected language's text for it, evaluated in
//   turn (keys match without regard to letter case); a key the language data does not
//   hold stays as it is. A "%" that opens no reference stays a "%", a "#" that opens no
//   key stays a "#". Values and texts nest at most 16 levels deep (a variable whose
//   value ends up naming itself stops there, the innermost reference left as text), and
//   a result holds at most 1,048,576 units; a longer one is cut. The work is bounded
//   too: an evaluation may spend 4,194,304 steps, entering a value or language text
//   costing one step and one for each of its units (the text evaluated itself costs
//   none). References that multiply (values of several references each, nested, even
//   with empty texts at the end) end there, their result cut where it stands as if too
//   long, within a fraction of a second; four times the length limit, the budget is far
//   beyond what texts that produce their result need (100,000 references to a ten-unit
//   value spend 1.1 million). A call of CheckFileProp is one evaluation for all its
//   rules; ReplaceVarInFile is one for the whole document, with 16 steps more for each
//   of its bytes.
//   Literal texts: the escape unit U+0001 (no Windows path holds it) followed by any
//   unit stands for that unit, literally: "\x01%" is a "%" that opens no reference,
//   "\x01#" a "#" that opens no key, "\x01\x01" the escape unit itself; an escape at the
//   end of a text (or of a value or language text) escapes nothing and is dropped.
//   SetVarLiteral stores a value escaped this way, so that nothing in it is ever
//   evaluated. SetVar keeps the escapes of what it evaluates in the value it stores, so
//   a value built from a literal one (SetVar(L"DESTPATH", L"%DLGSELPATH%\\x")) stays
//   literal in those parts however often it is evaluated again. Every text the library
//   gives out or uses (EvalVar, EvalVarBuf, QVFindString, dialog texts, file names, the
//   values ReplaceVarInFile writes, the file rules, the uninstall log) holds the units
//   alone, never the escape, and its length limits count those units; only the
//   1,048,576-unit limit of a stored value counts the escapes (two units for each
//   escaped unit).
//
// Language data
//   qvlng.dat in the folder %QVSFXPATH%: "[QVLang]", the language's name, its Windows
//   language id in decimal, then one "#key=text" line per entry (CR LF or LF; UTF-8,
//   UTF-16 LE with byte order mark, or the language's ANSI code page). A further
//   "[QVLang]" line starts another language; keys resolve in the language whose name
//   is the value of SELLANG, then in the file's first language. InitSFX chooses the
//   language of the user's interface (QVChooseLanguage) and publishes it as QVUSERLANG
//   and QVUSERLANGID; the package script makes that SELLANG and QVLANGID.
//
// Threads
//   Every operation may be called from any thread; the variable store is shared, and
//   each operation sees and leaves it whole. Texts returned by EvalVar and QVFindString
//   live in storage of the calling thread that stays valid until that thread's next
//   call of either operation, and is released when the thread ends. Null text pointers
//   count as empty texts.
#pragma once

#include <windows.h>

#include "dialogids.h" // results of ShowDialogBox, the dialogs' control ids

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

// Stores value, evaluated now, as the variable name: references to variables not set
// yet stay in the stored value and resolve when it is evaluated later. Returns 0, or 1
// when the name is empty or not a name (see above), or the value cannot be stored (no
// memory, or cut at the length limit or by the work bound); the variable is then
// unchanged.
QVCORE_API int WINAPI SetVar(const wchar_t *name, const wchar_t *value);

// Stores value as it is, as the variable name: nothing in it is evaluated, now or when it
// is referenced later ("%", "#" and U+0001 are stored escaped; see Texts and evaluation),
// so that %name% evaluates to exactly value, also inside the values SetVar builds from
// it. For texts from outside the package's own data: the user, the command line, the
// file system, the package's names. Returns 0, or 1 as SetVar does (a name that is not
// one, no memory, or a value whose escaped form exceeds the length limit); the variable
// is then unchanged.
QVCORE_API int WINAPI SetVarLiteral(const wchar_t *name, const wchar_t *value);

// Evaluates text. Returns the result in storage of the calling thread (see Threads);
// never null.
QVCORE_API const wchar_t *WINAPI EvalVar(const wchar_t *text);

// Evaluates text into buffer, which holds sizeInBytes bytes: at most sizeInBytes/2 - 1
// units are written, then a terminator; a longer result is cut. Nothing is written when
// sizeInBytes is below 2. Returns the number of units written, terminator excluded.
QVCORE_API int WINAPI EvalVarBuf(const wchar_t *text, wchar_t *buffer, int sizeInBytes);

// Initialises the library once the stub has published QVSFXPATH and the other start-up
// variables. It sets, stored literal (as SetVarLiteral does: never evaluated):
//   PARAMS       the process's command line after the program name, quotes kept
//   PARAM1 ...   each argument, unquoted by the system's rules (CommandLineToArgvW);
//                PARAM1 to PARAM9 are always set, empty when absent
//   MYDOCDIR, DESKTOPDIR, APPDATADIR, LOCALAPPDATADIR, COMMONAPPDATADIR,
//   PROGRAMFILESDIR, COMMONFILESDIR, WINDIR, SYSDIR, TEMPDIR
//                the shell's folders, without a trailing backslash; empty when the
//                system cannot tell one
//   QVUSERLANG, QVUSERLANGID
//                the name and the id line of the language of qvlng.dat chosen for the
//                user's interface language (GetUserDefaultUILanguage), as
//                QVChooseLanguage chooses; "English" and "1033" without language data
// and reads qvlng.dat, qvfprop.dat and qvdlg.dat from %QVSFXPATH% (from the library's own
// folder when QVSFXPATH is not set). Missing or malformed data files leave language keys
// unresolved and every file to go on; a dialog that qvdlg.dat does not hold intact is
// refused when it is shown. A later call reads everything anew. Returns 0.
QVCORE_API int WINAPI InitSFX(HINSTANCE stub);

// Chooses the language of qvlng.dat (as InitSFX read it) for the Windows language id
// languageId and sets QVUSERLANG and QVUSERLANGID (stored literal) to that section's name
// and id line: the section whose id is exactly languageId, else the first section of the
// same primary language (PRIMARYLANGID: 2055 Swiss German gets 1031 German), else the
// first section of the file. An id outside 0 to 65535 gets the first section. Without
// language data it sets "English" and "1033". InitSFX calls it with the user's interface
// language; call it again to offer another language. Returns the chosen section's
// position in the file (0 for the first), or -1 without language data.
QVCORE_API int WINAPI QVChooseLanguage(int languageId);

// Asks the per-file rules (qvfprop.dat) about the payload file at path; mode 0 is the
// only mode. path is a buffer of sizeInBytes bytes. Returns QV_FILEPROP_SKIP,
// QV_FILEPROP_GO_ON, or QV_FILEPROP_REDIRECTED with the new path in the buffer. Any
// other mode, a buffer without a terminator and a new path that does not fit give
// QV_FILEPROP_GO_ON with the buffer untouched. One rule per line of qvfprop.dat, the
// first match deciding ("*" any characters, "?" one, letters without regard to case;
// a pattern without a drive or "\\" matches the end of the path from a backslash on):
//   skip <pattern>
//   keep <pattern>
//   redirect <pattern> > <new path, a folder when it ends with "\">
QVCORE_API int WINAPI CheckFileProp(int mode, wchar_t *path, int sizeInBytes);

// The 1-based position, as a decimal text, of the first occurrence of the evaluated part
// in the evaluated text at or after position start (below 1 counts as 1); "0" when there
// is none; an empty part is found at start. matchCase 0 ignores letter case, by the
// system's case mapping. The result lives in storage of the calling thread.
QVCORE_API const wchar_t *WINAPI QVFindString(const wchar_t *text, const wchar_t *part, int start,
                                               int matchCase);

// Writes the file target with the content of source and its variable references
// replaced; both names are evaluated first. Only %NAME% references are replaced in the
// content, "#" is left alone; the values put in are evaluated. Mode 1 treats the content
// as RTF, so that replaced values show as plain text ("\", "{" and "}" escaped, other
// than ASCII as \uN). Mode 0 treats it as plain text: UTF-16 LE when it starts with a byte
// order mark, else 8-bit text that receives the values in UTF-8. Returns 0, or a Win32
// error code (ERROR_INVALID_PARAMETER for another mode, ERROR_NOT_ENOUGH_MEMORY when a
// value is cut at the length limit or by the work bound); on failure no target is left.
QVCORE_API int WINAPI ReplaceVarInFile(const wchar_t *source, const wchar_t *target, int mode);

// Records an item created by the package (kind 1: a folder) in the uninstall log, in
// call order: while the variable QVUNINSTLOG names a file, one UTF-8 line "kind<TAB>
// path" CR LF is appended to it (the file is created when missing); without QVUNINSTLOG
// nothing is recorded. Returns 0, or a Win32 error code.
QVCORE_API int WINAPI AddUninstLog(int kind, const wchar_t *path);

// Dialogs
//   The dialogs are built from qvdlg.dat (what its flag letters and colours mean:
//   dialoglook.h) as windows of the library's own, sized for the screen's DPI, in the
//   system's message font; captions and file names are evaluated as the window is built.
//   The callback's events: QV_EVENT_INIT once, after every control exists and before the
//   window shows; QV_EVENT_COMMAND with the id of an activated button or check box;
//   QV_EVENT_ENTER for the Enter key, wherever the focus is; QV_EVENT_CLOSING once as the
//   dialog closes, whatever closes it, while its controls still exist (the answer is not
//   used). The close box, Alt+F4 and Escape close the dialog without asking the callback.
//   Tab moves through the controls in file order; "&" marks the access keys of buttons and
//   check boxes. A dialog that qvdlg.dat does not hold, or not intact, and a window that
//   cannot be created are reported in a message box of the library's own (it names the
//   dialog, and the line of qvdlg.dat at fault) and give QV_DIALOG_NOT_CREATED.

// Shows the dialog of qvdlg.dat named dialog, modal on the calling thread, and returns
// the callback's non-zero answer, QV_DIALOG_CLOSED or QV_DIALOG_NOT_CREATED.
QVCORE_API int WINAPI ShowDialogBox(const wchar_t *dialog, DialogCallback callback);

// Shows dlgprogress on a thread of the library and returns once the callback has handled
// QV_EVENT_INIT (or once creating the window failed; no event comes then). The window
// closes on QV_WM_CLOSEPROGRESS only; the callback's answers close nothing, and the close
// box and Escape act as its Cancel button (id 2) while that is visible and enabled. A
// question the callback still has open when the close message comes is answered No. The
// window's thread keeps handling messages throughout, so other threads may send to its
// controls at any time. Returns 0, or QV_DIALOG_NOT_CREATED.
QVCORE_API int WINAPI ShowProgressBox(DialogCallback callback);

// The window of control id in a dialog shown by the library, inside its containers too,
// from any thread; null when the dialog has no such control.
QVCORE_API HWND WINAPI QVDlgGetDlgItem(HWND dialog, int id);

#ifdef __cplusplus
}
#endif

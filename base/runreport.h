// runreport.h: how a run tells what happened. In an attended run a message is a message
// box; in an unattended one (silent, with an overwrite policy) nobody could answer a box,
// so a message becomes a line of the log (when one was asked for) and the box's safe
// answer, and the run ends with an exit code instead. The log, a UTF-8 text file, also
// gets a line for each file written or skipped.
#pragma once

#include <windows.h>

struct RunReport {
  bool unattended; // no window may open
  HANDLE log;      // INVALID_HANDLE_VALUE without a log
};

extern RunReport g_report;

// Creates (or empties) the log file at path. Returns 0 or the system's error code.
DWORD ReportOpenLog(const wchar_t *path);
void ReportCloseLog(void);

// Writes one line to the log, when there is one: the texts one after the other (each
// run of line breaks in them a blank), then CR LF. second may be null.
void ReportLine(const wchar_t *first, const wchar_t *second);

// Copies text into out (capacity units, more than kControlEscapeUnits) as a window shows
// it: each line or direction control but CR and LF as its visible escape (controltext.h),
// cut where out ends: it is for reading.
void CopyShowable(const wchar_t *text, wchar_t *out, size_t capacity);

// MessageBoxW in an attended run, the text as CopyShowable makes it. Unattended, logs
// "Error: <text>" and returns the answer that stops or declines (IDCANCEL, IDNO, or IDOK
// for a box with one button). An error box (MB_ICONERROR) is logged in an attended run too.
int ShowReport(HWND owner, const wchar_t *text, const wchar_t *caption, UINT style);

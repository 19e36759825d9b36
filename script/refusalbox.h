// refusalbox.h: the error message of a thing the package could not use or do: what went
// wrong, the thing itself on a line of its own, and why.
#pragma once

#include <windows.h>

// Shows "<head>\r\n\r\n<subject>\r\n\r\n<reason> <the system's text for error>" as an error
// box (a log line in an unattended run). head and reason are evaluated (language keys);
// subject is shown as it is. reason may be empty, error 0 (no system text).
void ShowRefusal(HWND owner, const wchar_t *head, const wchar_t *subject, const wchar_t *reason, DWORD error,
                 const wchar_t *caption);

// errortext.h: the extraction's error boxes, evaluated by the runtime library.
#pragma once

// Evaluates text and shows it in an error box: no owner, the job's caption,
// MB_ICONERROR | MB_TOPMOST.
void ShowErrorText(const wchar_t *text);

// Shows the fixed English message for an archive layer result code.
void ShowArchiveError(int code);

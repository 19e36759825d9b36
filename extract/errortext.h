// errortext.h: the extraction's error boxes.
#pragma once

// Shows text as it is (composed already, e.g. with an entry's name in it; it is not
// evaluated) in an error box: no owner, the job's caption, MB_ICONERROR | MB_TOPMOST.
void ShowErrorText(const wchar_t *text);

// Shows the message for an archive layer result code, evaluated by the runtime library.
void ShowArchiveError(int code);

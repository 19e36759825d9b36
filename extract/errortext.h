// errortext.h: error messages of the extraction, evaluated by the runtime library.
#pragma once

// Evaluates text and shows it in an error box: no owner, the package title as caption,
// MB_ICONERROR | MB_TOPMOST.
void ShowErrorText(const wchar_t *text);

// errortext.h: the extraction's error boxes.
#pragma once

// Shows text as it is (composed already, e.g. with an entry's name in it; it is not
// evaluated) in an error box: no owner, the job's caption, MB_ICONERROR | MB_TOPMOST.
void ShowErrorText(const wchar_t *text);

// Shows the archive layer's message for a failed extraction's result (ExtractResult),
// evaluated by the runtime library: the message of its code for a failure of the archive
// layer, its general one ("Error while unpacking archive") for the extraction's own
// failures and the system's.
void ShowExtractionFailure(int result);

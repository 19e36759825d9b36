// usagebox.h: the box that lists the package's switches and exit codes.
#pragma once

// Shows the usage text of the language data (#usage, where "\n" stands for a line
// break), headed by "#cmdrefused" and, on a line of its own, the argument when one was refused.
void ShowUsage(const wchar_t *refused, const wchar_t *caption);

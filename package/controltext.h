// controltext.h: the characters that a reader of a log, a message box or a terminal may
// take for a line break, a change of writing direction or a terminal command, and the
// visible form in which the stub's log and messages and qvpack's messages show them. A
// name holding them is still a name: the file is extracted under it as it is.
#pragma once

#include <stddef.h>

// "<U+XXXX>": the escape of one UTF-16 unit, in units.
enum { kControlEscapeUnits = 8 };

// True for C0 controls (U+0000 to U+001F), DEL, C1 controls (U+0080 to U+009F, U+0085
// the next-line character among them), the line and paragraph separators U+2028 and
// U+2029, and the direction controls: U+061C, U+200E, U+200F, U+202A to U+202E and
// U+2066 to U+2069.
bool IsLineOrDirectionControl(char16_t unit);

// Writes "<U+XXXX>" (four upper-case hexadecimal digits) for unit into out, which has
// room for kControlEscapeUnits units; no terminator.
void WriteControlEscape(char16_t unit, char16_t *out);

// True when one of the length units of text is such a control.
bool HoldsLineOrDirectionControl(const char16_t *text, size_t length);

// localformat.h: numbers as the user's locale writes them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Writes value / 10^decimals with that many decimals, grouped and with the separators of
// the user's locale ("60.000.000" for a German user, "12,5" for 125 with one decimal);
// the plain digits where the locale cannot say. Cut to capacity units.
void FormatLocalNumber(uint64_t value, int decimals, wchar_t *out, size_t capacity);

// lettercase.h: how Windows compares file names with letter case aside, the one rule the
// stub's search for names that Windows takes for one, qvpack's payload check and
// "qvpack verify" all decide with.
//
// Windows' file systems compare names unit by unit, each UTF-16 unit replaced by its
// capital from the system's upper-case table (the table NTFS keeps in $UpCase, and the
// one CompareStringOrdinal uses with ignore-case): "a" and "A", "ä" and "Ä", full-width
// "ａ" and "Ａ" are one name. The table is Unicode's simple uppercase mapping where the
// capital's lowercase mapping leads back to the unit; where it does not, the unit stays
// itself: "ı" (dotless i), "ſ" (long s), "µ" (micro sign), "ς" (final sigma) and the
// title-case digraphs such as "ǅ" differ from "i", "s", "μ", "σ" and "ǆ". "ß" and the
// signs that are capitals already (Kelvin, Ångström, "İ") stay as they are too. A
// character beyond U+FFFF is a surrogate pair, compared as it is ("𐐀" and "𐐨" differ).
// The table (lettercasetable.inc, Unicode 15.0) is written by
// tools/make_lettercase_table.py from the Unicode data Debian ships.
#pragma once

#include <stddef.h>

// The unit Windows compares unit as when letter case does not count.
char16_t UpcaseNameUnit(char16_t unit);

// Replaces each of the count units of name by UpcaseNameUnit's answer, in place.
void UpcaseName(char16_t *name, size_t count);

// Whether the count units of a and the count units of b are one name to Windows, letter
// case aside. Names of different lengths are never one name.
bool NamesMatchIgnoringCase(const char16_t *a, const char16_t *b, size_t count);

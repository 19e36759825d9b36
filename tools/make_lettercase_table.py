#!/usr/bin/env python3
"""Writes package/lettercasetable.inc, the table of the letter-case rule
(package/lettercase.h), from the Unicode Character Database's UnicodeData.txt (Debian's
package unicode-data puts it at /usr/share/unicode/UnicodeData.txt).

A UTF-16 unit's capital is its simple uppercase mapping (field 12), taken only where the
capital's simple lowercase mapping (field 13) leads back to the unit: Windows' own
upper-case table (the one NTFS writes into $UpCase, RtlUpcaseUnicodeChar, and
CompareStringOrdinal with ignore-case) leaves out the mappings that do not round-trip,
so that "\u0131", "\u017F", "\u00B5", "\u03C2" and the title-case digraphs such as
"\u01C5" keep their own unit. Units beyond U+FFFF come as surrogate pairs, which map to
themselves.

The table is runs of units that share one difference to their capital, every unit
(step 1) or every other one (step 2, the alternating pairs of Latin Extended and
Cyrillic), sorted by their first unit: 164 runs of 6 bytes for Unicode 15.0, where a
table of every unit would take 128 KiB.

Usage: make_lettercase_table.py [UnicodeData.txt] [OUT.inc]  (OUT "-" or none: stdout)"""
import sys

DEFAULT_DATA = "/usr/share/unicode/UnicodeData.txt"


def capitals(path):
    """{unit: capital} of the BMP units whose capital differs from them."""
    upper, lower = {}, {}
    with open(path, encoding="ascii") as data:
        for line in data:
            fields = line.split(";")
            code = int(fields[0], 16)
            if fields[12]:
                upper[code] = int(fields[12], 16)
            if fields[13]:
                lower[code] = int(fields[13], 16)
    return {c: u for c, u in upper.items() if c <= 0xFFFF and u <= 0xFFFF and lower.get(u) == c}


def runs(mapping):
    """[(first, last, step, delta)] covering mapping exactly, delta modulo 65536."""
    units = sorted(mapping)
    result = []
    i = 0
    while i < len(units):
        first = units[i]
        delta = (mapping[first] - first) & 0xFFFF
        best_end, best_step = i, 1
        for step in (1, 2):
            end = i
            while (end + 1 < len(units) and units[end + 1] == units[end] + step
                   and (mapping[units[end + 1]] - units[end + 1]) & 0xFFFF == delta):
                end += 1
            if end > best_end:
                best_end, best_step = end, step
        result.append((first, units[best_end], best_step, delta))
        i = best_end + 1
    # The lookup finds a unit's run by its first unit alone: no run may lie inside the gaps
    # of another, and a count must fit its byte.
    for (_, last, _, _), (first, _, _, _) in zip(result, result[1:]):
        assert last < first, "runs %04X and %04X overlap" % (last, first)
    assert all((last - first) // step < 256 for first, last, step, _ in result)
    return result


def unicode_version(path):
    """The version of the data beside UnicodeData.txt (ReadMe.txt says it), or "unknown"."""
    import os
    import re
    try:
        with open(os.path.join(os.path.dirname(path), "ReadMe.txt"), encoding="utf-8", errors="replace") as readme:
            found = re.search(r"Version (\d+\.\d+\.\d+)", readme.read())
            return found.group(1) if found else "unknown"
    except OSError:
        return "unknown"


def render(path):
    mapping = capitals(path)
    table = runs(mapping)
    lines = [
        "// lettercasetable.inc: written by tools/make_lettercase_table.py from UnicodeData.txt of",
        "// Unicode %s; do not edit. %d units have a capital of their own, in %d runs:"
        % (unicode_version(path), len(mapping), len(table)),
        "// {first unit, units in the run, step, difference to the capital modulo 65536}.",
    ]
    lines += ["{0x%04X, %d, %d, 0x%04X}," % (first, (last - first) // step + 1, step, delta)
              for first, last, step, delta in table]
    return "\n".join(lines) + "\n"


def main(argv):
    data = argv[1] if len(argv) > 1 else DEFAULT_DATA
    text = render(data)
    if len(argv) > 2 and argv[2] != "-":
        with open(argv[2], "w", encoding="ascii") as out:
            out.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

// entryname.h: the rule every archive entry name must pass before anything of the entry is
// written: it stays inside the folder it is extracted to and names a file that Windows
// stores as written. The stub applies it to both archives; qvpack applies it to the
// payload it packs and to the packages it verifies. Names are UTF-16 units, with "/" or
// "\" between their parts.
#pragma once

#include <stddef.h>

enum {
  kEntryNameLimit = 260, // units with the terminator that an entry name must stay below
  kEntryNameUnits = kEntryNameLimit - 2, // so a name has at most 258 units
  kEntryNamePartUnits = 255              // one part of a Windows path
};

enum EntryNameResult {
  kEntryNameOk = 0,
  kEntryNameEmpty,              // no units at all
  kEntryNameTooLong,            // more than kEntryNameUnits units
  kEntryNameAbsolute,           // begins with a separator (a root, a server share)
  kEntryNameDriveOrStream,      // holds ":" (a drive letter or an alternate data stream)
  kEntryNameClimbsOut,          // a ".." or "." part
  kEntryNameTrailingDotOrBlank, // a part ends with a dot or a blank, which Windows drops
  kEntryNameReservedCharacter,  // a control character or one of < > " | ? *
  kEntryNameDevice,             // a part names a device (CON, NUL, COM1, LPT1, ... with any extension)
  kEntryNamePartTooLong         // a part of more than 255 units
};

// Checks a terminated name. Returns kEntryNameOk or the first rule it breaks.
int CheckEntryName(const char16_t *name);

// An English sentence for an EntryNameResult, for qvpack's messages.
const char *EntryNameResultText(int result);

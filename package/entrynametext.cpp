// entrynametext.cpp: the English reasons of the entry-name rule, for qvpack's messages. A
// file of its own, so that the stub, which shows its own message, links none of them.
#include "entryname.h"

const char *EntryNameResultText(int result) {
  switch (result) {
  case kEntryNameOk: return "a name the package extracts";
  case kEntryNameEmpty: return "the name is empty";
  case kEntryNameTooLong: return "the name is longer than 258 UTF-16 units, which the stub refuses";
  case kEntryNameAbsolute: return "the name begins with a separator: it would land outside the destination";
  case kEntryNameDriveOrStream: return "the name holds ':' (a drive or a stream): it would land outside the destination";
  case kEntryNameClimbsOut: return "a part is \".\" or \"..\": it would climb out of (or stay in) its folder";
  case kEntryNameTrailingDotOrBlank: return "a part ends with a dot or a blank, which Windows drops";
  case kEntryNameReservedCharacter:
    return "the name holds a control character or one of < > \" | ? *, which Windows file names cannot hold";
  case kEntryNameDevice: return "a part is a Windows device name (CON, NUL, COM0 to COM9, LPT0 to LPT9, ...)";
  case kEntryNamePartTooLong: return "a part is longer than 255 UTF-16 units, which Windows allows";
  }
  return "unknown name check result";
}

// packagenames.h: checks of what a package author names: title, maker, version, the
// destination folder's name, the installer to launch, and the payload's entry names.
// Each check gives a message that says what to change.
#pragma once

#include <stdint.h>

#include <string>

enum {
  kStubStringUnits = 259, // the stub loads its strings into 260 units with the terminator
  kEntryNameUnits = 258,  // the stub refuses entry names of 259 units or more
  kFileNameUnits = 255    // one name in a Windows path
};

// "A.B.C.D", each a decimal number from 0 to 65535 without leading zeros.
int ParseVersion(const std::string &text, uint16_t version[4], std::string *message);

// A line of text for a resource string: valid UTF-8, not empty, no control characters,
// at most limit UTF-16 units, and no %NAME% reference (the runtime library would replace
// it). what names the option in the message.
int CheckResourceText(const std::string &what, const std::string &text, size_t limit, std::u16string *out,
                      std::string *message);

// One file or folder name as Windows can create it: no characters that Windows file names
// cannot hold (<>:"/\|?* and control characters), no trailing dot or blank, not "." or
// "..", not a device name (CON, NUL, COM1, ...), at most 255 units.
int CheckWindowsName(const std::u16string &name, std::string *why);

// A relative path of such names, separated by backslashes (slashes are taken as
// backslashes), at most limit units. *out gets it with backslashes.
int CheckRelativePath(const std::string &what, const std::string &text, size_t limit, std::u16string *out,
                      std::string *message);

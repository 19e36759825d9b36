// packagenames.h: checks of what a package author names: title, maker, version, the
// destination folder's name, the installer to launch, and the payload's entry names.
// Whether a path lands where it should is the stub's own rule (package/entryname.h);
// what qvpack adds is what it needs to write the texts. Each check gives a message that
// says what to change.
#pragma once

#include <stdint.h>

#include <string>

#include "textlimits.h" // kStubStringUnits, kRunArgumentsUnits: what the stub's buffers hold

// "A.B.C.D", each a decimal number from 0 to 65535 without leading zeros.
int ParseVersion(const std::string &text, uint16_t version[4], std::string *message);

// A line of text for a resource string: valid UTF-8, not empty, no control characters,
// at most limit UTF-16 units, and no %NAME% reference (the runtime library would replace
// it). what names the option in the message.
int CheckResourceText(const std::string &what, const std::string &text, size_t limit, std::u16string *out,
                      std::string *message);

// Why the stub refuses a payload path (UTF-16, backslashes) and what to change, for a
// CheckEntryName result other than kEntryNameOk.
std::string PayloadPathAdvice(int entryNameResult, const std::u16string &path);

// A relative path that passes the stub's entry-name rule, with no empty part (qvpack
// writes it into the stub as it is given) and no %NAME% reference, at most limit units;
// slashes are taken as backslashes. *out gets it with backslashes.
int CheckRelativePath(const std::string &what, const std::string &text, size_t limit, std::u16string *out,
                      std::string *message);

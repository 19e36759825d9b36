// packagenames.cpp: the rules for the names a package carries.
#include "texts/packagenames.h"

#include "entryname.h"
#include "hostevaluation.h" // the runtime library's units of a variable name
#include "texts/textcodec.h"

int ParseVersion(const std::string &text, uint16_t version[4], std::string *message) {
  std::string fail = "--version " + text + ": a version is four numbers from 0 to 65535 with dots between "
                                           "them, such as 3.2.0.0";
  size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    size_t start = position;
    uint32_t value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      value = value * 10 + (uint32_t)(text[position] - '0');
      if (value > 65535) break;
      ++position;
    }
    size_t digits = position - start;
    bool leadingZero = digits > 1 && text[start] == '0';
    bool separatorOk = part < 3 ? position < text.size() && text[position] == '.' : position == text.size();
    if (digits == 0 || value > 65535 || leadingZero || !separatorOk) {
      *message = fail;
      return 1;
    }
    version[part] = (uint16_t)value;
    ++position;
  }
  return 0;
}

// "%", one or more of the runtime library's name units, "%": what it replaces with a
// variable ("%abc%" it leaves as written).
static bool HasVariableReference(const std::u16string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    size_t end = i + 1;
    while (end < text.size() && IsNameUnit(text[end])) ++end;
    if (end > i + 1 && end < text.size() && text[end] == u'%') return true;
  }
  return false;
}

int CheckResourceText(const std::string &what, const std::string &text, size_t limit, std::u16string *out,
                      std::string *message) {
  if (!Utf8ToUtf16(text, out)) {
    *message = what + ": not valid UTF-8 text";
    return 1;
  }
  if (out->empty()) {
    *message = what + ": must not be empty";
    return 1;
  }
  for (char16_t unit : *out)
    if (unit < 0x20 || unit == 0x7F) {
      *message = what + " \"" + text + "\": holds a control character (a line break or tab?); give one line of text";
      return 1;
    }
  if (out->size() > limit) {
    *message = what + ": " + std::to_string(out->size()) + " UTF-16 units long; the stub holds at most " +
               std::to_string(limit) + ": shorten it";
    return 1;
  }
  if (HasVariableReference(*out)) {
    *message = what + " \"" + text + "\": holds a %NAME% reference, which the package would replace with a "
                                     "variable's value; leave out the percent signs";
    return 1;
  }
  return 0;
}

std::string PayloadPathAdvice(int entryNameResult, const std::u16string &path) {
  if (entryNameResult == kEntryNameTooLong)
    return "its path inside the payload is " + std::to_string(path.size()) +
           " UTF-16 units long; the stub refuses " + std::to_string(kEntryNameUnits + 1) + " or more: shorten it";
  return std::string(EntryNameResultText(entryNameResult)) + ": rename it";
}

int CheckRelativePath(const std::string &what, const std::string &text, size_t limit, std::u16string *out,
                      std::string *message) {
  std::u16string path;
  out->clear();
  if (!Utf8ToUtf16(text, &path)) {
    *message = what + ": not valid UTF-8 text";
    return 1;
  }
  for (char16_t &unit : path)
    if (unit == u'/') unit = u'\\';
  int rule = CheckEntryName(path.c_str());
  if (rule != kEntryNameOk) {
    *message = what + " \"" + text + "\": " + EntryNameResultText(rule);
    if (rule == kEntryNameAbsolute || rule == kEntryNameDriveOrStream || rule == kEntryNameEmpty)
      *message += ": give a relative path, such as Product\\setup.msi";
    return 1;
  }
  // Windows reads two separators in a row as one, but the string is shown and compared
  // as it is written.
  if (path.find(u"\\\\") != std::u16string::npos || path.back() == u'\\') {
    *message = what + " \"" + text + "\": has an empty part (two separators in a row, or one at the end): "
                                     "leave it out";
    return 1;
  }
  if (path.size() > limit) {
    *message = what + ": " + std::to_string(path.size()) + " UTF-16 units long; the stub holds at most " +
               std::to_string(limit) + ": shorten it";
    return 1;
  }
  if (HasVariableReference(path)) {
    *message = what + " \"" + text + "\": holds a %NAME% reference; leave out the percent signs";
    return 1;
  }
  *out = path;
  return 0;
}

// packagenames.cpp: the rules for the names a package carries.
#include "packagenames.h"

#include "textcodec.h"

// Turns text from the package author into the form a package stores, or into a message that says
// what to change. Each check stops at the first broken rule, sets *message and returns 1; it
// returns 0 when every rule holds. The two text checks convert UTF-8 to UTF-16 first, so their
// limits count UTF-16 units and not bytes. CheckRelativePath adds the entry-name rule of
// CheckEntryName, whose result codes PayloadPathAdvice also puts into words.
int ParseVersion(const std::string &text, uint16_t version[4], std::string *message) {
  std::string fail = "--version " + text + ": a version is four numbers from 0 to 65535 with dots between "
                                           "them, such as 3.2.0.0";
  size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    size_t start = position;
    uint32_t value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      value = value * 10 + (uint32_t)(text[position] - '0');
      // Testing after each digit keeps value from overflowing: it is at most 65535 before the
      // multiplication, so at most 655359 after it. "70000" stops at its fifth digit and is
      // refused below by its value.
      if (value > 65535) break;
      ++position;
    }
    size_t digits = position - start;
    bool leadingZero = digits > 1 && text[start] == '0';
    // A dot must follow the first three parts and the text must end after the fourth: "1.2.3"
    // fails at its third part, "1.2.3.4.5" at its fourth.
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

static bool IsNameUnit(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') ||
         unit == u'_';
}

// "%", one or more name units, "%": what the runtime library replaces with a variable.
static bool HasVariableReference(const std::u16string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') continue;
    size_t end = i + 1;
    while (end < text.size() && IsNameUnit(text[end])) ++end;
    // A failed try moves on by one unit, not to end, so a percent sign that closed nothing can
    // still open a reference: in "100%%NAME%" the first one fails and the second one matches.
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

static bool IsDeviceName(const std::u16string &name) {
  // The part before the first dot counts: "nul.txt" is the device too.
  std::u16string stem = FoldAsciiCase(name.substr(0, name.find(u'.')));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  static const char16_t *const kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  for (const char16_t *device : kDevices)
    if (stem == device) return true;
  if (stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0) &&
      stem[3] >= u'1' && stem[3] <= u'9')
    return true;
  return false;
}

int CheckWindowsName(const std::u16string &name, std::string *why) {
  if (name.empty()) {
    *why = "an empty name";
    return 1;
  }
  if (name == u"." || name == u"..") {
    *why = "\"" + Utf16ToUtf8(name) + "\" would climb out of (or stay in) its folder";
    return 1;
  }
  for (char16_t unit : name) {
    if (unit < 0x20) {
      *why = "the name holds a control character";
      return 1;
    }
    if (unit == u'\\') {
      *why = "the name holds a backslash, which Windows reads as a folder separator (and \"..\\\" would climb "
             "out of the destination)";
      return 1;
    }
    static const char16_t kForbidden[] = u"<>:\"/|?*";
    for (const char16_t *f = kForbidden; *f; ++f)
      if (unit == *f) {
        *why = std::string("the name holds '") + (char)*f + "', which Windows file names cannot hold";
        return 1;
      }
  }
  if (name.back() == u'.' || name.back() == u' ') {
    *why = "the name ends with a dot or a blank, which Windows drops";
    return 1;
  }
  if (IsDeviceName(name)) {
    *why = "\"" + Utf16ToUtf8(name) + "\" is a Windows device name";
    return 1;
  }
  if (name.size() > kFileNameUnits) {
    *why = "the name is " + std::to_string(name.size()) + " UTF-16 units long; Windows allows 255";
    return 1;
  }
  return 0;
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
  if (path.empty() || path[0] == u'\\') {
    *message = what + " \"" + text + "\": give a relative path, such as Product\\setup.msi";
    return 1;
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    std::u16string part = path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    std::string why;
    if (CheckWindowsName(part, &why) != 0) {
      *message = what + " \"" + text + "\": " + why;
      return 1;
    }
    if (end == std::u16string::npos) break;
    start = end + 1;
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

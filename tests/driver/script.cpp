// Parsing of qvdrive's script lines into command records; the grammar is described in main.cpp.
#include "driver.h"
#include <wchar.h>

// Longest timeout a script may ask for, in seconds.
enum { MAX_TIMEOUT_SECONDS = 3600 };

// Turns one script line into a Command by cutting the line up in place, without allocating.
// ParseCommand looks the first word up in COMMAND_NAMES, then takes the arguments in the order
// that kind needs, using NextWord for single words and SkipBlanks where the rest of the line
// counts as one argument. ParseNumber, ParseSeconds and Refuse return 1 for bad input, which
// ParseCommand passes on with a reason. The text fields point into the caller's buffer, so the
// line must stay unchanged while the command is in use.
struct CommandName {
  const wchar_t *name;
  int kind;
};

// Names are matched exactly, case included. A kind listed here but without its own case in
// ParseCommand is accepted only without arguments.
static const CommandName COMMAND_NAMES[] = {
  {L"start", CMD_START},     {L"env", CMD_ENV},         {L"window", CMD_WINDOW},
  {L"wait", CMD_WAIT},       {L"gone", CMD_GONE},       {L"windows", CMD_WINDOWS},
  {L"caption", CMD_CAPTION}, {L"text", CMD_TEXT},       {L"controls", CMD_CONTROLS},
  {L"state", CMD_STATE},     {L"click", CMD_CLICK},     {L"check", CMD_CHECK},
  {L"settext", CMD_SETTEXT}, {L"key", CMD_KEY},         {L"close", CMD_CLOSE},
  {L"shot", CMD_SHOT},       {L"sleep", CMD_SLEEP},     {L"exit", CMD_EXIT},
  {L"kill", CMD_KILL},       {L"path", CMD_PATH},       {L"position", CMD_POSITION},
  {L"page", CMD_PAGE},       {L"elapsed", CMD_ELAPSED},
};

static int IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

static wchar_t *SkipBlanks(wchar_t *p) {
  while (IsBlank(*p)) {
    ++p;
  }
  return p;
}

// Cuts the next blank-separated word out of *cursor; returns it, or null at the end of the line.
static wchar_t *NextWord(wchar_t **cursor) {
  wchar_t *p = SkipBlanks(*cursor);
  if (!*p) {
    *cursor = p;
    // The null return lets callers pass a missing word straight to ParseNumber or ParseSeconds,
    // which both refuse null.
    return NULL;
  }
  wchar_t *word = p;
  while (*p && !IsBlank(*p)) {
    ++p;
  }
  // Only the one blank that ends the word is overwritten and stepped over. At the end of the line
  // the cursor stays on the terminator, so a further call returns null instead of reading past the
  // buffer.
  if (*p) {
    *p++ = 0;
  }
  *cursor = p;
  return word;
}

// Decimal, or hexadecimal after 0x; 32 bits at most.
static int ParseNumber(const wchar_t *word, DWORD *value) {
  if (!word || !*word) {
    return 1;
  }
  unsigned base = 10;
  const wchar_t *p = word;
  if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
    base = 16;
    p += 2;
    // A bare "0x" has no digits and would otherwise pass as 0.
    if (!*p) {
      return 1;
    }
  }
  unsigned long long result = 0;
  for (; *p; ++p) {
    unsigned digit;
    if (*p >= L'0' && *p <= L'9') {
      digit = (unsigned)(*p - L'0');
    } else if (base == 16 && *p >= L'a' && *p <= L'f') {
      digit = (unsigned)(*p - L'a' + 10);
    } else if (base == 16 && *p >= L'A' && *p <= L'F') {
      digit = (unsigned)(*p - L'A' + 10);
    } else {
      return 1;
    }
    result = result * base + digit;
    // Checking after each digit keeps result within 32 bits, so the next multiplication by 10 or
    // 16 cannot overflow the 64-bit accumulator.
    if (result > 0xFFFFFFFFull) {
      return 1;
    }
  }
  *value = (DWORD)result;
  return 0;
}

// Seconds with up to three decimals ("10", "0.5"), into milliseconds. Parsed by
// hand so that the decimal point does not depend on the locale.
static int ParseSeconds(const wchar_t *word, DWORD *milliseconds) {
  if (!word || !*word) {
    return 1;
  }
  DWORD whole = 0;
  DWORD fraction = 0;
  // Milliseconds that one unit of the next decimal is worth: 100, 10, 1, then 0, at which point a
  // further digit is refused. "1.25" gives 1 * 1000 + 2 * 100 + 5 * 10 = 1250.
  DWORD scale = 100;
  int digits = 0;
  const wchar_t *p = word;
  for (; *p >= L'0' && *p <= L'9'; ++p, ++digits) {
    whole = whole * 10 + (DWORD)(*p - L'0');
    // Tested inside the loop so that a long run of digits is refused before whole can wrap around.
    if (whole > MAX_TIMEOUT_SECONDS) {
      return 1;
    }
  }
  if (*p == L'.') {
    ++p;
    for (; *p >= L'0' && *p <= L'9'; ++p, ++digits) {
      if (scale == 0) {
        return 1;
      }
      fraction += (DWORD)(*p - L'0') * scale;
      scale /= 10;
    }
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" are accepted while a
  // lone "." is not. Signs and trailing letters stop the loops early and are refused here.
  if (*p || digits == 0) {
    return 1;
  }
  *milliseconds = whole * 1000 + fraction;
  return 0;
}

// Returns 1 so that a caller can report and fail in a single statement. The command name comes
// last in the parameters but first in the message, as in "sleep: number expected".
static int Refuse(wchar_t *reason, size_t reasonCap, const wchar_t *what, const wchar_t *name) {
  FormatText(reason, reasonCap, L"%ls: %ls", name, what);
  return 1;
}

// The result is built in a local record and copied out only on success, so a refused line leaves
// *command untouched. The line itself may already have been cut by then, so parsing it again needs
// a fresh copy.
int ParseCommand(wchar_t *line, Command *command, wchar_t *reason, size_t reasonCap) {
  Command parsed = {};
  wchar_t *cursor = SkipBlanks(line);
  if (!*cursor || *cursor == L'#') {
    *command = parsed;
    return 0;
  }
  // NextWord terminates the name inside the line, which keeps it usable in the refusal messages
  // below after the cursor has moved on.
  wchar_t *name = NextWord(&cursor);
  for (size_t i = 0; i < sizeof(COMMAND_NAMES) / sizeof(COMMAND_NAMES[0]); ++i) {
    if (wcscmp(name, COMMAND_NAMES[i].name) == 0) {
      parsed.kind = COMMAND_NAMES[i].kind;
    }
  }
  if (parsed.kind == CMD_NONE) {
    FormatText(reason, reasonCap, L"unknown command '%ls'", name);
    return 1;
  }

  wchar_t *word = NULL;
  switch (parsed.kind) {
    case CMD_START: {
      // A quoted path may hold blanks; the rest of the line is the tail, as written.
      wchar_t *p = SkipBlanks(cursor);
      if (*p == L'"') {
        wchar_t *close = wcschr(p + 1, L'"');
        if (!close || close == p + 1) {
          return Refuse(reason, reasonCap, L"unterminated or empty quoted program path", name);
        }
        *close = 0;
        parsed.path = p + 1;
        // The closing quote has become the path's terminator, so parsing resumes behind it. For
        // start "C:\a b\x.exe" -q the path is C:\a b\x.exe and the tail is -q.
        cursor = close + 1;
        if (*cursor && !IsBlank(*cursor)) {
          return Refuse(reason, reasonCap, L"a blank must follow the quoted program path", name);
        }
      } else {
        parsed.path = NextWord(&cursor);
        if (!parsed.path) {
          return Refuse(reason, reasonCap, L"program path missing", name);
        }
      }
      // Without a tail this points at the line's terminator, so text is an empty string here and
      // not null.
      parsed.text = SkipBlanks(cursor);
      break;
    }
    case CMD_ENV:
      parsed.text = SkipBlanks(cursor);
      // Only an empty name is refused. Both NAME and NAME= pass and stay in one piece, blanks in
      // the value included.
      if (!*parsed.text || *parsed.text == L'=') {
        return Refuse(reason, reasonCap, L"variable name missing", name);
      }
      break;
    case CMD_WINDOW:
    case CMD_PAGE:
    case CMD_WAIT:
    case CMD_GONE:
    case CMD_EXIT:
      word = NextWord(&cursor);
      if (ParseSeconds(word, &parsed.timeoutMs)) {
        return Refuse(reason, reasonCap, L"timeout in seconds expected (at most 3600)", name);
      }
      if (parsed.kind == CMD_PAGE) {
        word = NextWord(&cursor);
        if (ParseNumber(word, &parsed.number)) {
          return Refuse(reason, reasonCap, L"control id expected after the timeout", name);
        }
      }
      if (parsed.kind == CMD_WINDOW || parsed.kind == CMD_PAGE) {
        cursor = SkipBlanks(cursor);
        // Null stands for any caption, so a missing caption must not be passed on as an empty
        // string, which would be compared exactly.
        parsed.text = *cursor ? cursor : NULL;
      } else if (*SkipBlanks(cursor)) {
        return Refuse(reason, reasonCap, L"unexpected text after the timeout", name);
      }
      break;
    case CMD_TEXT:
    case CMD_STATE:
    case CMD_POSITION:
    case CMD_CLICK:
    case CMD_KEY:
    case CMD_SLEEP:
      word = NextWord(&cursor);
      if (ParseNumber(word, &parsed.number)) {
        return Refuse(reason, reasonCap, L"number expected", name);
      }
      if (*SkipBlanks(cursor)) {
        return Refuse(reason, reasonCap, L"unexpected text after the number", name);
      }
      break;
    case CMD_CHECK:
      word = NextWord(&cursor);
      if (ParseNumber(word, &parsed.number)) {
        return Refuse(reason, reasonCap, L"control id expected", name);
      }
      word = NextWord(&cursor);
      // The order matters: checked is compared with 1 only after ParseNumber has stored it, and
      // the rest of the line is examined last.
      if (ParseNumber(word, &parsed.checked) || parsed.checked > 1 || *SkipBlanks(cursor)) {
        return Refuse(reason, reasonCap, L"state 0 or 1 expected after the control id", name);
      }
      break;
    case CMD_SETTEXT: {
      // Exactly one blank separates the id from the text, so the text may begin
      // with blanks, and a missing text means an empty one.
      wchar_t *p = SkipBlanks(cursor);
      wchar_t *end = p;
      while (*end && !IsBlank(*end)) {
        ++end;
      }
      // With no blank after the id, text stays on the line's terminator and is empty. With two
      // blanks, as in "settext 5  hi", the first one is cut away and the text is " hi".
      wchar_t *text = end;
      if (*end) {
        text = end + 1;
        *end = 0;
      }
      // A missing id leaves p as an empty string, which ParseNumber refuses.
      if (ParseNumber(p, &parsed.number)) {
        return Refuse(reason, reasonCap, L"control id expected", name);
      }
      parsed.text = text;
      break;
    }
    case CMD_SHOT:
      // The whole rest of the line is the file name, so blanks inside it need no quotes; quotes
      // and trailing blanks would become part of the name.
      parsed.path = SkipBlanks(cursor);
      if (!*parsed.path) {
        return Refuse(reason, reasonCap, L"file name missing", name);
      }
      break;
    case CMD_PATH:
      parsed.path = NextWord(&cursor);
      if (!parsed.path || *SkipBlanks(cursor)) {
        return Refuse(reason, reasonCap, L"one folder name expected (temp or documents)", name);
      }
      // Checking the name during parsing lets a script file with a wrong folder name fail before
      // its first command runs.
      if (wcscmp(parsed.path, L"temp") != 0 && wcscmp(parsed.path, L"documents") != 0) {
        return Refuse(reason, reasonCap, L"unknown folder name (temp or documents)", name);
      }
      break;
    default:  // caption, windows, controls, close, kill, elapsed
      if (*SkipBlanks(cursor)) {
        return Refuse(reason, reasonCap, L"takes no arguments", name);
      }
      break;
  }
  *command = parsed;
  return 0;
}

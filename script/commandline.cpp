// commandline.cpp: ReadCommandLine.
#include "commandline.h"
#include "scriptnames.h"

static wchar_t FoldLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? (wchar_t)(c - L'A' + L'a') : c; }

// Whether argument starts with word, letter case ignored; the rest behind it in *rest.
static bool StartsWith(const wchar_t *argument, const wchar_t *word, const wchar_t **rest) {
  for (; *word != 0; ++argument, ++word)
    if (FoldLower(*argument) != *word) return false;
  *rest = argument;
  return true;
}

// Whether argument is word, letter case ignored.
static bool IsWord(const wchar_t *argument, const wchar_t *word) {
  const wchar_t *rest = nullptr;
  return StartsWith(argument, word, &rest) && *rest == 0;
}

static bool IsHelpSwitch(const wchar_t *argument) {
  return IsWord(argument, L"/?") || IsWord(argument, L"/h") || IsWord(argument, L"-?") || IsWord(argument, L"--help");
}

// Whether argument looks like a switch: what can never be the folder behind "/d".
static bool IsSwitch(const wchar_t *argument) {
  const wchar_t *rest = nullptr;
  return (argument[0] == L'/' && argument[1] != 0 && argument[2] == 0) || IsHelpSwitch(argument) ||
         IsWord(argument, L"/o:replace") || IsWord(argument, L"/o:skip") || IsWord(argument, L"/quiet") ||
         StartsWith(argument, kDirSwitch, &rest) || StartsWith(argument, kArgsSwitch, &rest) ||
         StartsWith(argument, L"/log=", &rest);
}

// Stores the value of a switch that may be given once: a second one is refused rather
// than one of the two winning unseen.
static bool TakeValue(const wchar_t **slot, const wchar_t *value) {
  if (*slot != nullptr) return false;
  *slot = value;
  return true;
}

int ReadCommandLine(int count, wchar_t *const *arguments, CommandLine *line) {
  line->quiet = false;
  line->silent = false;
  line->launch = false;
  line->wait = false;
  line->help = false;
  line->policy = kPolicyAsk;
  line->destination = nullptr;
  line->folder = nullptr;
  line->arguments = nullptr;
  line->log = nullptr;
  line->refused = nullptr;
  for (int i = 0; i < count; ++i) {
    const wchar_t *argument = arguments[i];
    const wchar_t *rest = nullptr;
    bool refused = false;
    if (IsWord(argument, L"/quiet")) {
      line->quiet = true;
      line->silent = true;
    } else if (IsWord(argument, L"/s")) {
      line->silent = true;
    } else if (IsWord(argument, L"/l")) {
      line->launch = true;
    } else if (IsWord(argument, L"/w")) {
      line->wait = true;
    } else if (IsWord(argument, L"/o:replace")) {
      line->policy = kPolicyReplace;
    } else if (IsWord(argument, L"/o:skip")) {
      line->policy = kPolicySkip;
    } else if (IsWord(argument, L"/d")) {
      // The folder is the next argument; "/d" at the end, before an empty argument or
      // before another switch names none.
      if (i + 1 >= count || arguments[i + 1][0] == 0 || IsSwitch(arguments[i + 1]))
        refused = true;
      else
        refused = !TakeValue(&line->destination, arguments[++i]);
    } else if (StartsWith(argument, L"/d=", &rest)) {
      refused = *rest == 0 || !TakeValue(&line->destination, rest);
    } else if (StartsWith(argument, kDirSwitch, &rest)) {
      refused = *rest == 0 || !TakeValue(&line->folder, rest);
    } else if (StartsWith(argument, kArgsSwitch, &rest)) {
      // Empty is allowed (adds nothing); longer than the launch step's room is refused.
      size_t length = 0;
      while (rest[length] != 0) ++length;
      refused = length > kRunArgumentsUnits || !TakeValue(&line->arguments, rest);
    } else if (StartsWith(argument, L"/log=", &rest)) {
      refused = *rest == 0 || !TakeValue(&line->log, rest);
    } else if (IsHelpSwitch(argument)) {
      line->help = true;
    } else {
      refused = true;
    }
    if (refused && line->refused == nullptr) line->refused = argument;
  }
  // One destination: the parent folder and the final one together say two things.
  if (line->refused == nullptr && line->destination != nullptr && line->folder != nullptr) line->refused = kDirSwitch;
  if (line->refused != nullptr) return kCommandLineRefused;
  return line->help ? kCommandLineHelp : kCommandLineOk;
}

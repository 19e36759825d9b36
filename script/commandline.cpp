// commandline.cpp: ReadCommandLine.
#include "commandline.h"

static wchar_t FoldLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? (wchar_t)(c - L'A' + L'a') : c; }

// Whether argument is word, letter case ignored.
static bool IsWord(const wchar_t *argument, const wchar_t *word) {
  for (; *word != 0; ++argument, ++word)
    if (FoldLower(*argument) != *word) return false;
  return *argument == 0;
}

// Whether argument starts with word, letter case ignored; the rest behind it in *rest.
static bool StartsWith(const wchar_t *argument, const wchar_t *word, const wchar_t **rest) {
  for (; *word != 0; ++argument, ++word)
    if (FoldLower(*argument) != *word) return false;
  *rest = argument;
  return true;
}

static bool IsHelpSwitch(const wchar_t *argument) {
  return IsWord(argument, L"/?") || IsWord(argument, L"/h") || IsWord(argument, L"-?") || IsWord(argument, L"--help");
}

// One of the switches above: what can never be the folder behind "/d".
static bool IsSwitch(const wchar_t *argument) {
  const wchar_t *rest = nullptr;
  return IsWord(argument, L"/s") || IsWord(argument, L"/l") || IsWord(argument, L"/d") ||
         StartsWith(argument, L"/d=", &rest) || IsHelpSwitch(argument);
}

int ReadCommandLine(int count, wchar_t *const *arguments, CommandLine *line) {
  line->silent = false;
  line->launch = false;
  line->destination = nullptr;
  line->refused = nullptr;
  bool help = false;
  for (int i = 0; i < count; ++i) {
    const wchar_t *argument = arguments[i];
    const wchar_t *rest = nullptr;
    if (IsWord(argument, L"/s")) {
      line->silent = true;
    } else if (IsWord(argument, L"/l")) {
      line->launch = true;
    } else if (IsWord(argument, L"/d")) {
      // The folder is the next argument; "/d" at the end, before an empty argument or
      // before another switch names none.
      if (i + 1 >= count || arguments[i + 1][0] == 0 || IsSwitch(arguments[i + 1])) {
        line->refused = argument;
        return kCommandLineRefused;
      }
      line->destination = arguments[++i];
    } else if (StartsWith(argument, L"/d=", &rest)) {
      if (*rest == 0) {
        line->refused = argument;
        return kCommandLineRefused;
      }
      line->destination = rest;
    } else if (IsHelpSwitch(argument)) {
      help = true;
    } else {
      line->refused = argument;
      return kCommandLineRefused;
    }
  }
  return help ? kCommandLineHelp : kCommandLineOk;
}

// commandline.h: the package's switches, each a whole argument, in any order, letter case
// ignored:
//   /quiet             the whole unattended install: silent, no window ever, existing
//                      files replaced (or as /o: says), the installer launched and waited for
//   /s                 silent: no wizard page, no progress window
//   /l                 with /s: launch the installer after the extraction
//   /w                 wait for the launched installer and end with its exit code
//   /d <folder>        the folder the package's own folder is made in (also /d=<folder>)
//   /dir=<folder>      the destination folder itself, nothing appended
//   /args=<text>       appended to the installer's arguments, as written
//   /o:replace         an existing file is replaced without asking
//   /o:skip            an existing file is kept without asking
//   /log=<file>        a UTF-8 log of the run
//   /? /h -? --help    the usage box
// /s with an /o: policy, and /quiet, are unattended runs: no window ever opens.
#pragma once

#include <stddef.h>

#include "textlimits.h" // kRunArgumentsUnits: the longest /args= text

enum {
  kCommandLineOk = 0,
  kCommandLineHelp = 1,   // the usage box was asked for
  kCommandLineRefused = 2 // an unknown argument, a switch without its value, or /d or /log twice
};

enum { kPolicyAsk = 0, kPolicyReplace = 1, kPolicySkip = 2 };

struct CommandLine {
  bool quiet; // /quiet
  bool silent;
  bool launch;
  bool wait;                  // the launch waits for the installer
  bool help;                  // the usage box was asked for
  int policy;                 // kPolicy*
  const wchar_t *destination; // the argument itself (or what follows "/d="); null when not given
  const wchar_t *folder;      // what follows "/dir="; null when not given
  const wchar_t *arguments;   // what follows "/args="; null when not given
  const wchar_t *log;         // what follows "/log="; null when not given
  const wchar_t *refused;     // the first argument that was refused, when one was
};

// Reads count arguments (the program's name not among them). Returns one of the
// kCommandLine codes. Reading goes on past a refused argument, so that a refused line
// still tells whether the run is unattended and where its log goes.
int ReadCommandLine(int count, wchar_t *const *arguments, CommandLine *line);

// Whether a run with this line may open no window.
inline bool IsUnattended(const CommandLine *line) {
  return line->quiet || (line->silent && line->policy != kPolicyAsk);
}

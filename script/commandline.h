// commandline.h: the package's switches, each a whole argument, in any order, letter case
// ignored: /s (silent), /l (launch when silent), /d <folder> or /d=<folder> (the parent of
// the destination folder), and /? (also /h, -?, --help) for the usage box. The package
// script still finds its switches in PARAMS; this reader takes over together with the
// usage box, whose text is to come from the language data rather than the stub image.
#pragma once

#include <stddef.h>

enum {
  kCommandLineOk = 0,
  kCommandLineHelp = 1,   // the usage box was asked for
  kCommandLineRefused = 2 // an unknown argument, or /d without a folder
};

// The exit code of a command line that was refused (ERROR_INVALID_COMMAND_LINE, which
// deployment tools know from installer databases).
enum { kExitCommandLineRefused = 1639 };

struct CommandLine {
  bool silent;
  bool launch;
  const wchar_t *destination; // the argument itself (or what follows "/d="); null when not given
  const wchar_t *refused;     // the argument that was refused, when one was
};

// Reads count arguments (the program's name not among them). Returns one of the
// kCommandLine codes; the switches read before a refused argument stay set.
int ReadCommandLine(int count, wchar_t *const *arguments, CommandLine *line);

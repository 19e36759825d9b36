// scriptstate.h: the process-wide flags and counters of the package script, written by
// the script and read by its pages.
#pragma once

struct ScriptState {
  int pageCounter;         // pages passed forward in the current section; Back is off at 0
  bool createFolders;      // the worker creates the payload's folder entries, also empty ones
  bool logCreatedFolders;  // created folders are reported to the uninstall log
};

extern ScriptState g_script;

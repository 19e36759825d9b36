// childprocess.h: runs the tools qvpack drives (7zz, osslsigncode) and collects what
// they print.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ChildResult {
  bool started;       // false: it could not be run at all (not installed?)
  bool exited;        // false: it was ended by a signal
  int exitCode;       // when exited
  int signal;         // when not exited
  bool stopped;       // the watch ended it (then it did not exit by itself)
  std::string output; // stdout and stderr together
};

// Called about every intervalMs while the child runs, with what it printed so far and
// the milliseconds since it started; a nonzero answer ends the child (SIGKILL).
typedef int (*ChildTick)(void *context, const std::string &output, int64_t elapsedMs);

struct ChildWatch {
  ChildTick tick;
  void *context;
  int intervalMs;
};

// Runs program (looked up on PATH) with arguments in workFolder, standard input from
// /dev/null. keepDescriptor, when not -1, stays open in the child under its own number
// (every other descriptor of qvpack is closed on exec). watch may be null. Returns 0 when
// it ran, or fills *message when it could not be started (a pipe or fork failed).
int RunChildProcess(const std::string &program, const std::vector<std::string> &arguments,
                    const std::string &workFolder, int keepDescriptor, const ChildWatch *watch,
                    ChildResult *result, std::string *message);

// Whether program can be found on PATH as an executable file.
bool IsOnPath(const std::string &program);

// Milliseconds of a clock that only goes forward (CLOCK_MONOTONIC).
int64_t MonotonicMilliseconds();

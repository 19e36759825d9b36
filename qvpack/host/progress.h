// progress.h: the one line a long build shows on a terminal while 7zz or osslsigncode
// works, rewritten in place with \r. Standard error that is no terminal (a log, a test,
// CI) gets none of it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum {
  kProgressDelayMs = 2000,  // a build that ends sooner shows no line at all
  kProgressIntervalMs = 250 // how often the line is rewritten
};
enum : uint64_t { kProgressNoBytes = ~0ull }; // no size to show

struct ProgressLine {
  bool enabled;       // standard error is a terminal
  int64_t startMs;    // when the build started (MonotonicMilliseconds)
  size_t shownLength; // characters of the line on the terminal now; 0: none
};

// Starts the clock; enabled is whether standard error is a terminal.
void StartProgress(ProgressLine *line, bool enabled);

// Rewrites the line with phase, percent (negative: not known) and the bytes written so far
// (kProgressNoBytes: not known), once the build has run kProgressDelayMs. line may be null.
void ShowProgress(ProgressLine *line, const char *phase, int percent, uint64_t bytes);

// Blanks the line, so that what is printed next starts on a clean one. line may be null.
void ClearProgress(ProgressLine *line);

// "qvpack: packing the payload (7zz): 45 %, 120.4 MiB so far, 1:05", cut to at most width
// characters (the terminal's width less one, so that it never wraps).
std::string FormatProgress(const char *phase, int percent, uint64_t bytes, int64_t elapsedMs, size_t width);

// The last percentage 7zz's progress (-bsp1) printed in output, or -1.
int LastSevenZipPercent(const std::string &output);

// 7zz's output as a terminal would show it at the end: the progress it drew over itself
// with backspaces gone, blank lines left out. For its messages when it fails.
std::string PlainSevenZipOutput(const std::string &output);

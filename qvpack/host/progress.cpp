// progress.cpp: the progress line of a long build, and what it reads of 7zz's output.
#include "host/progress.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/childprocess.h"

// Draws, rewrites and wipes one status line on standard error, and reads percentages and messages
// out of 7zz's captured output. ShowProgress, FormatProgress and ClearProgress share a
// ProgressLine: StartProgress must fill it first, because the elapsed time counts from its
// startMs, and shownLength tells the next call how many characters to cover. The two 7zz functions
// keep no state: one looks backwards for the latest percentage, the other replays the output as a
// terminal would draw it.
void StartProgress(ProgressLine *line, bool enabled) {
  *line = ProgressLine{enabled, MonotonicMilliseconds(), 0};
}

// Each unit starts at its own power of 1024: 1023 gives "1023 bytes", 1024 gives "1.0 KiB" and
// 1536 gives "1.5 KiB".
static std::string FormatBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024)
    snprintf(text, sizeof text, "%llu bytes", (unsigned long long)bytes);
  else if (bytes < (1ull << 20))
    snprintf(text, sizeof text, "%.1f KiB", (double)bytes / 1024);
  else if (bytes < (1ull << 30))
    snprintf(text, sizeof text, "%.1f MiB", (double)bytes / (1 << 20));
  else
    snprintf(text, sizeof text, "%.2f GiB", (double)bytes / (1 << 30));
  return text;
}

std::string FormatProgress(const char *phase, int percent, uint64_t bytes, int64_t elapsedMs, size_t width) {
  std::string text = std::string("qvpack: ") + phase + ":";
  if (percent >= 0) text += " " + std::to_string(percent > 100 ? 100 : percent) + " %,";
  if (bytes != kProgressNoBytes) text += " " + FormatBytes(bytes) + " so far,";
  // A negative elapsed time counts as 0. 3725000 ms are 3725 s and print as 1:02:05; below an hour
  // the hour part is left out.
  int64_t seconds = elapsedMs < 0 ? 0 : elapsedMs / 1000;
  char clock[32];
  if (seconds >= 3600)
    snprintf(clock, sizeof clock, " %lld:%02lld:%02lld", (long long)(seconds / 3600), (long long)(seconds / 60 % 60),
             (long long)(seconds % 60));
  else
    snprintf(clock, sizeof clock, " %lld:%02lld", (long long)(seconds / 60), (long long)(seconds % 60));
  text += clock;
  if (text.size() > width) text.resize(width);
  return text;
}

void ShowProgress(ProgressLine *line, const char *phase, int percent, uint64_t bytes) {
  if (!line || !line->enabled) return;
  int64_t elapsed = MonotonicMilliseconds() - line->startMs;
  if (elapsed < kProgressDelayMs) return;
  struct winsize size = {};
  // One column stays free so that the line does not wrap, since \r could not go back over a
  // wrapped one. 79 stands in when the terminal gives no usable width.
  size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1u : 79u;
  std::string text = FormatProgress(phase, percent, bytes, elapsed, width);
  // Blanks cover what is left of a longer line before.
  size_t shown = text.size();
  if (shown < line->shownLength) text.append(line->shownLength - shown, ' ');
  fprintf(stderr, "\r%s", text.c_str());
  fflush(stderr);
  // The padding counts too: after 60 characters a text of 50 is padded to 60 and 60 is kept, so
  // ClearProgress wipes the full length.
  line->shownLength = text.size();
}

void ClearProgress(ProgressLine *line) {
  if (!line || !line->enabled || line->shownLength == 0) return;
  fprintf(stderr, "\r%s\r", std::string(line->shownLength, ' ').c_str());
  fflush(stderr);
  line->shownLength = 0;
}

// Searches from the end, so the newest percentage wins. A '%' at index 0 ends the loop, as it has
// no digit before it and at - 1 would wrap.
int LastSevenZipPercent(const std::string &output) {
  // 7zz draws "  45% 12 + name" and backs over it: the last '%' behind one to three
  // digits, with a blank or a backspace before them and a blank or nothing after.
  for (size_t at = output.rfind('%'); at != std::string::npos && at > 0; at = output.rfind('%', at - 1)) {
    size_t digits = at;
    while (digits > 0 && at - digits < 3 && output[digits - 1] >= '0' && output[digits - 1] <= '9') --digits;
    // After three digits the scan stops, so in "1234%" the character before them is '1' and the
    // match is refused.
    bool before = digits == 0 || output[digits - 1] == ' ' || output[digits - 1] == '\b';
    bool after = at + 1 == output.size() || output[at + 1] == ' ' || output[at + 1] == '\b';
    if (digits < at && before && after) return std::stoi(output.substr(digits, at - digits));
  }
  return -1;
}

// Ends the line a terminal would show: its trailing blanks dropped, a blank line left out.
static void EndPlainLine(std::string *plain, std::string *line, size_t *column) {
  size_t last = line->find_last_not_of(' ');
  if (last != std::string::npos) *plain += line->substr(0, last + 1) + "\n";
  line->clear();
  *column = 0;
}

// Keeps the current line and a cursor column. "45%", three backspaces, three blanks, three
// backspaces and "Ok" leave "Ok" and a blank, which EndPlainLine trims to "Ok".
std::string PlainSevenZipOutput(const std::string &output) {
  std::string plain, line;
  size_t column = 0;
  for (char c : output) {
    if (c == '\n') {
      EndPlainLine(&plain, &line, &column);
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      // A backspace moves the cursor and erases nothing; the old character stays until another
      // overwrites it. The same holds for \r, so "\r\n" keeps its line.
      if (column > 0) --column;
    } else {
      // The column is at most the line's length, so a character that overwrites nothing belongs
      // right at the end.
      if (column < line.size())
        line[column] = c;
      else
        line.push_back(c);
      ++column;
    }
  }
  // Output that ends without a newline still has its last line here.
  EndPlainLine(&plain, &line, &column);
  return plain;
}

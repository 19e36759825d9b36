// progress_test.cpp: the progress line's text, what it reads of 7zz's progress output, and
// what a terminal gets written.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sevenzip/archives.h"
#include "host/progress.h"
#include "testsupport.h"

namespace {

TEST(Progress, TheLineSaysThePhaseThePercentTheSizeAndTheTime) {
  struct {
    const char *phase;
    int percent;
    uint64_t bytes;
    int64_t elapsedMs;
    size_t width;
    const char *expected;
  } cases[] = {
      {"packing the payload (7zz)", 45, 126248550, 65500, 79,
       "qvpack: packing the payload (7zz): 45 %, 120.4 MiB so far, 1:05"},
      {"packing the payload (7zz)", 0, 0, 2000, 79, "qvpack: packing the payload (7zz): 0 %, 0 bytes so far, 0:02"},
      {"testing", 100, kProgressNoBytes, 3599999, 79, "qvpack: testing: 100 %, 59:59"},
      {"writing the package", -1, kProgressNoBytes, 3600000, 79, "qvpack: writing the package: 1:00:00"},
      {"x", 250, 1023, 0, 79, "qvpack: x: 100 %, 1023 bytes so far, 0:00"},
      {"x", -1, 1024, 0, 79, "qvpack: x: 1.0 KiB so far, 0:00"},
      {"x", -1, (1ull << 30) * 3 + (1ull << 29), 0, 79, "qvpack: x: 3.50 GiB so far, 0:00"},
      // Cut to the terminal's width, so that the line never wraps and \r can rewrite it.
      {"packing the payload's executables (7zz, BCJ2)", 7, 5u << 20, 1000, 40,
       "qvpack: packing the payload's executable"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatProgress(c.phase, c.percent, c.bytes, c.elapsedMs, c.width), c.expected) << c.expected;
}

// 7zz -bsp1 draws "NN% + name" and backs over it with backspaces, as captured from it.
TEST(Progress, ReadsSevenZipsPercentAndDropsItsDrawing) {
  const std::string drawn = "  0M Scan\b\b\b\b\b\b\b\b\b         \b\b\b\b\b\b\b\b\b  0%\b\b\b\b    \b\b\b\b"
                            "  9% + in/a.bin\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b               \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
                            " 14% + in/a.bin";
  EXPECT_EQ(LastSevenZipPercent(drawn), 14);
  EXPECT_EQ(LastSevenZipPercent(drawn.substr(0, drawn.find(" 14%"))), 9);
  EXPECT_EQ(LastSevenZipPercent("Scanning the drive:\n1 file, 3 bytes\n"), -1);
  EXPECT_EQ(LastSevenZipPercent("  3% + report 50%.txt"), 3) << "a name is no percentage";
  EXPECT_EQ(PlainSevenZipOutput(drawn + "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b               \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
                                        "\nERROR: errno=28 : No space left on device\n\n"),
            "ERROR: errno=28 : No space left on device\n");

  // And from 7zz itself: the archive made with its progress on, and the percentage found.
  ScratchFolder scratch;
  WriteText(scratch / "data.txt", std::string(3 << 20, 'q'));
  std::string output, message;
  ASSERT_EQ(RunSevenZip({"a", "-t7z", "-bsp1", scratch / "x.7z", scratch / "data.txt"}, scratch.path, &output,
                        &message),
            0)
      << message;
  EXPECT_GE(LastSevenZipPercent(output), 0) << output;
  EXPECT_EQ(PlainSevenZipOutput(output).find('\b'), std::string::npos);
}

// What a terminal gets: nothing in the first seconds, then the line behind \r, blanked at
// the end; standard error that is no terminal gets nothing at all.
TEST(Progress, ATerminalGetsOneLineRewrittenAndNothingElseDoes) {
  ScratchFolder scratch;
  std::string captured = scratch / "stderr";
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDERR_FILENO);
  close(file);

  ProgressLine off, on;
  StartProgress(&off, false);
  off.startMs -= kProgressDelayMs + 500;
  ShowProgress(&off, "packing the payload (7zz)", 45, 1024);
  ClearProgress(&off);
  StartProgress(&on, true);
  ShowProgress(&on, "too early", -1, kProgressNoBytes);
  on.startMs -= kProgressDelayMs + 500; // as if the build had run 2.5 s
  ShowProgress(&on, "packing the payload (7zz)", 45, 1024);
  ShowProgress(&on, "writing", -1, kProgressNoBytes);
  ClearProgress(&on);

  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::vector<uint8_t> bytes = ReadBytes(captured);
  std::string text(bytes.begin(), bytes.end());
  std::string first = "qvpack: packing the payload (7zz): 45 %, 1.0 KiB so far, 0:02";
  std::string second = "qvpack: writing: 0:02";
  EXPECT_EQ(text, "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') + "\r" +
                      std::string(first.size(), ' ') + "\r");
}

} // namespace

// extractstate.h: the process-wide state of the payload extraction, shared by the
// worker (script thread) and the progress window's callback (the library's thread).
#pragma once

#include <stdint.h>
#include <windows.h>

// Decides for each file entry before it is created: 0 write, 1 skip, 2 stop. The path
// buffer holds 782 units and may be replaced; the time is the entry's FILETIME (UTC).
typedef int (*PerFileCallback)(wchar_t *targetPath, DWORD sizeLow, DWORD sizeHigh, DWORD *timeHigh,
                               DWORD *timeLow);

// Answers of the per-file callback.
enum { kFileWrite = 0, kFileSkip = 1, kFileStop = 2 };

// Result codes of the extraction besides the archive layer's.
enum { kExtractOk = 0, kExtractCancelled = 2, kExtractFailed = 11 };

struct ExtractionState {
  HWND progressWindow;
  HWND progressBar;   // control 20 of dlgprogress
  HWND progressLabel; // control 21 of dlgprogress
  // The only value written across threads while the worker runs: one byte, no lock; a
  // late read only moves the stop to the next check.
  volatile uint8_t cancel;
  PerFileCallback perFile;
  const uint32_t *payloadOffset; // null means offset 0
  const wchar_t *destination;    // at most 782 units with the terminator
  const wchar_t *packagePath;
  uint64_t progressDone;
  uint64_t progressTotal;
  uint8_t silent;
};

extern ExtractionState g_extraction;

// The overwrite question's process-wide values.
enum { kOverwriteAll = 0, kOverwriteNone = 1, kOverwriteAsk = 2 };
struct OverwriteState {
  int mode;           // starts at kOverwriteAsk
  int extractedFiles; // files released for writing
};

extern OverwriteState g_overwrite;

// extractstate.h: the payload extraction's job and its process-wide state, shared by the
// worker (script thread) and the progress window's callback (the library's thread).
#pragma once

#include "pathhelpers.h"

#include <stdint.h>
#include <windows.h>

#include "corebinding.h"

// Decides for each file entry before it is created: 0 write, 1 skip, 2 stop. The path
// buffer holds 782 units and may be replaced; the time is the entry's FILETIME (UTC).
typedef int (*PerFileCallback)(wchar_t *targetPath, DWORD sizeLow, DWORD sizeHigh, DWORD *timeHigh,
                               DWORD *timeLow);

// Answers of the per-file callback.
enum { kFileWrite = 0, kFileSkip = 1, kFileStop = 2 };

// The list of files passed over: two whole paths' room, then an ellipsis for the rest.
enum { kFailedNamesUnits = 2 * 782 };

// What ended an extraction: its own kind of result. The archive layer's code or the
// system's error that goes with a failure comes beside it (ExtractionFailure), never in
// its place: a Win32 error 2 is not the archive layer's memory error.
enum ExtractResult {
  kExtractOk = 0,
  kExtractCancelled,    // the user confirmed aborting, or the per-file callback said stop
  kExtractFailed,       // a file could not be created or written, a name or path was refused
  kExtractArchiveError, // the archive layer failed: its code in failure.archiveCode
  kExtractCloseFailed   // a written file did not close: the system's error in failure.systemError
};

struct ExtractionFailure {
  int archiveCode;   // with kExtractArchiveError
  DWORD systemError; // with kExtractCloseFailed
};

// One extraction, as the package script asks for it. The texts stay the caller's and
// must outlive the run.
struct ExtractionJob {
  const wchar_t *packagePath;
  uint64_t payloadOffset;     // where the payload archive starts in the package file
  const wchar_t *destination; // at most 782 units with the terminator
  const wchar_t *caption;     // of the extraction's message boxes: the package title
  bool silent;                // no progress window
  bool createFolders;         // create folder entries (also empty ones) and restore their facts at the end
  bool logCreatedFolders;     // report a folder entry's folder to the uninstall log (with createFolders)
  DialogCallback progressCallback;
  PerFileCallback perFile;
};

// Written by ExtractPayload before the worker and the window start; then the window's
// thread writes the handles (once, before ShowProgressBox returns) and the cancel flag,
// and the worker alone writes the rest.
struct ExtractionState {
  ExtractionJob job;
  HWND progressWindow;
  HWND progressBar;   // control 20 of dlgprogress
  HWND progressLabel; // control 21 of dlgprogress
  // Set by the window's thread when the user confirms aborting: one byte, no lock; a late
  // read only moves the stop to the next check.
  volatile uint8_t cancel;
  // Signalled but while the abort question is on screen (the window's thread resets and
  // sets it); the worker waits on it between pieces, so that nothing is written while the
  // user decides and the extraction cannot end under the question. Null without a window.
  HANDLE resume;
  bool stopped; // the per-file callback answered stop
  int failedFiles; // files that could not be created and were passed over (Continue)
  wchar_t failedNames[kFailedNamesUnits]; // their paths, one a line, as many as fit
  bool failedNamesFull;                   // the list ends with "..."
  ExtractionFailure failure; // what goes with the worker's result
  uint64_t progressDone;
  uint64_t progressTotal;
  // The destination as the system resolves it (its parents may be links), to which each
  // written file's own resolved path is compared; empty where the system cannot tell.
  wchar_t finalDestination[kWholePathUnits + 8];
};

extern ExtractionState g_extraction;

// Whether the last extraction was cancelled by the user (abort confirmed, or stop).
bool ExtractionWasCancelled(void);

// The number the package publishes for a failed extraction (QVEXTERR): the archive
// layer's code, the close's Win32 error, or the archive layer's general failure (11).
int ExtractionErrorNumber(int result);

// The overwrite question's process-wide values.
enum { kOverwriteAll = 0, kOverwriteNone = 1, kOverwriteAsk = 2 };
struct OverwriteState {
  int mode;           // starts at kOverwriteAsk
  int extractedFiles; // files released for writing
};

extern OverwriteState g_overwrite;

// extractpayload.h: extracting the payload archive into the destination folder.
#pragma once

#include "entrywrite.h"
#include "extractstate.h"
#include "pathhelpers.h"

// The worker's message buffer: an evaluated text and a whole path.
enum { kExtractMessageUnits = 2 * kWholePathUnits };

// Records the job, creates the destination when missing, and runs the worker, behind the
// progress window unless silent. Returns the worker's result.
int ExtractPayload(const ExtractionJob *job);

// The files the last extraction passed over at the user's word (Continue), and their
// paths, one a line (as many as kFailedNamesUnits hold, then "..."). ExtractPayload
// returns kExtractOk after such a run: the rest of the payload was written.
int ExtractionFailedFiles(void);
const wchar_t *ExtractionFailedNames(void);

// The bytes the payload's files take, from the archive's header (nothing is decoded).
// False when the archive cannot be read: the extraction then says why.
bool MeasurePayload(const wchar_t *packagePath, uint64_t payloadOffset, uint64_t *bytes);

// The worker: walks the payload archive's entries and writes them. Reads the recorded job.
int ExtractArchiveFiles(void);

// What a written entry's outcome makes of the run: kExtractOk (logged as extracted), or,
// after "#errorwritefile" and the target's path in message (kExtractMessageUnits),
// kExtractFailed for a failed write or kExtractCloseFailed with the close's error in
// g_extraction.failure.
int SettleWrittenEntry(const EntryWriteOutcome *outcome, const wchar_t *target, wchar_t *message);

// Sets EXTNAME and shows the evaluated %QVEXTTEXT% in the progress label.
void ShowExtractName(const wchar_t *name);

// Moves the progress bar to progress done * 100 / progress total (truncated).
void UpdateExtractProgress(void);

// The progress position for done of total units; total must not be 0.
int ProgressPosition(uint64_t done, uint64_t total);

// entrywrite.h: writing one archive entry into the file system, the same way for the
// runtime archive (start-up) and the payload (the worker): the folders along its name,
// its bytes, its modification time and its attributes.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "blockstrategy.h"

// Turns each "/" in name, which lies at the end of path, into "\" and, when create is
// set, creates the folders along the way with CreateFolderPath (results ignored: a
// folder that cannot be made shows up as a file that cannot be created).
void MakeFoldersAlongName(wchar_t *path, wchar_t *name, bool create);

// Told of the bytes of a streamed entry as each piece is written, for progress; answers
// false to stop the entry there (the user cancelled).
typedef bool (*PieceWrittenFunction)(void *context, uint64_t bytes);

// Where a payload file must end up: below the package folder, whose resolved path is
// finalFolder, at relative (backslashes). A file that resolves elsewhere went through a
// link swapped in along the way.
struct EntryPlace {
  const wchar_t *finalFolder;
  const wchar_t *relative;
};

// What went wrong with the file itself; the caller decides what to show.
struct EntryWriteOutcome {
  bool createFailed; // the file could not be created, or (linked) not where it belongs:
                     // nothing was read or written
  bool writeFailed;  // a write failed: the file is incomplete
  DWORD closeError;  // the close failed with this error (the data may not have reached the disk)
};

// Creates target as a new file (what stood there, a file or a link to one, is removed
// first, as itself: a link's target and a hard link's other names are never written),
// checks through the open handle that it lies at place (when place is not null), writes
// the entry's bytes (all at once, or piece by piece for a streamed entry), sets its
// modification time (when modified is not null), closes it, and sets the stored
// attributes when they differ from the new file's. Returns 0, or the reader's code when
// a streamed entry's data turn out damaged, or kArchiveFailure when pieceWritten stopped
// it: the incomplete file is then removed.
int ArchiveWriteEntry(ArchiveSession *session, UInt32 index, const EntryBytes *bytes, const wchar_t *target,
                      const EntryPlace *place, const FILETIME *modified, PieceWrittenFunction pieceWritten,
                      void *context, EntryWriteOutcome *outcome);

// The attributes SetFolderFacts passes on: read-only, hidden, system, archive, temporary,
// offline, not content indexed.
enum : DWORD { kFolderAttributesSet = 0x1 | 0x2 | 0x4 | 0x20 | 0x100 | 0x1000 | 0x2000 };

// Sets a folder's modification time (when modified is not null) and the attributes it
// stores besides the directory bit (when there are any: a folder that has none keeps
// its own, also an existing one). Failures are ignored: the files are what matters.
void SetFolderFacts(const wchar_t *folder, const FILETIME *modified, DWORD attributes);

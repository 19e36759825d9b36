// casecollision.h: whether two entries of an archive name one file or folder to Windows,
// which compares names with letter case aside; found before anything is written, so that
// a run that asks nobody need not meet the question whether to write over a file.
#pragma once

#include "archivesession.h"

// Looks for two entries whose names, with "/" and "\" taken alike and empty parts left
// out, are one name to Windows' letter-case rule (lettercase.h): two files, a file
// and a folder, or two folders spelt differently (a folder entry listed twice exactly is
// made once and asks nothing). A folder entry "Dir" and a file "Dir/x" do not collide.
// Returns true with *first and *second set (first < second): second is the earliest
// entry that collides with one before it, first the earliest of those. Returns false
// when there is none, and also when the scratch memory cannot be allocated: the check is
// then skipped, not failed. Names the extraction refuses anyway as too long or empty take
// no part. Costs one sort of a hash per entry.
bool ArchiveFindCaseCollision(const ArchiveSession *session, UInt32 *first, UInt32 *second);

// casecollision.cpp: the search for entries whose names differ only in letter case.
#include "casecollision.h"

#include <stdlib.h>
#include <string.h>

#include "entryname.h"
#include "lettercase.h"

// One entry's name as Windows compares it.
struct FoldedName {
  wchar_t plain[kEntryNameLimit];  // one "\" between parts, none at the end
  wchar_t folded[kEntryNameLimit]; // the same, each unit as Windows compares it (UpcaseName)
  UInt32 length;                   // units of either, no terminator
};

struct NameHash {
  UInt32 hash;
  UInt32 index; // kSameAsBefore once it has proved an exact repeat of a folder entry
};

enum : UInt32 { kSameAsBefore = 0xFFFFFFFF };

// Reads entry index's name into name. False for a name that does not fit, which is one
// of more than kEntryNameUnits units that the extraction refuses before it writes, and
// for an empty one, refused too.
static bool FoldName(const ArchiveSession *session, UInt32 index, FoldedName *name) {
  if (ArchiveNameLength(session, index) > kEntryNameLimit) return false;
  ArchiveCopyName(session, index, name->plain);
  // In place: the units written never overtake the ones read.
  UInt32 length = 0;
  bool separator = false;
  for (UInt32 i = 0; name->plain[i] != 0; ++i) {
    wchar_t unit = name->plain[i];
    if (unit == L'/' || unit == L'\\') {
      separator = true;
      continue;
    }
    if (separator) name->plain[length++] = L'\\';
    separator = false;
    name->plain[length++] = unit;
  }
  name->length = length;
  if (length == 0) return false;
  memcpy(name->folded, name->plain, length * sizeof(wchar_t));
  UpcaseName((char16_t *)name->folded, length);
  return true;
}

// FNV-1a over the folded units.
static UInt32 HashName(const FoldedName *name) {
  UInt32 hash = 2166136261u;
  for (UInt32 i = 0; i < name->length; ++i) hash = (hash ^ name->folded[i]) * 16777619u;
  return hash;
}

static int CompareHashes(const void *a, const void *b) {
  const NameHash *x = (const NameHash *)a, *y = (const NameHash *)b;
  if (x->hash != y->hash) return x->hash < y->hash ? -1 : 1;
  return x->index < y->index ? -1 : x->index > y->index;
}

enum { kNamesDiffer, kFolderRepeated, kNamesCollide };

// Two entries whose hashes are equal, compared exactly.
static int CompareEntries(const ArchiveSession *session, UInt32 a, UInt32 b, FoldedName *nameA,
                          FoldedName *nameB) {
  FoldName(session, a, nameA);
  FoldName(session, b, nameB);
  if (nameA->length != nameB->length || memcmp(nameA->folded, nameB->folded, nameA->length * sizeof(wchar_t)) != 0)
    return kNamesDiffer;
  if (ArchiveIsFolder(session, a) && ArchiveIsFolder(session, b) &&
      memcmp(nameA->plain, nameB->plain, nameA->length * sizeof(wchar_t)) == 0)
    return kFolderRepeated;
  return kNamesCollide;
}

bool ArchiveFindCaseCollision(const ArchiveSession *session, UInt32 *first, UInt32 *second) {
  UInt32 count = ArchiveEntryCount(session);
  if (count < 2 || count > (size_t)-1 / sizeof(NameHash)) return false;
  NameHash *hashes = (NameHash *)ISzAlloc_Alloc(&session->tempAllocator, count * sizeof(NameHash));
  if (hashes == nullptr) return false; // no memory: no verdict, and the caller goes on as without the check
  FoldedName nameA, nameB;
  UInt32 used = 0;
  for (UInt32 index = 0; index < count; ++index) {
    if (!FoldName(session, index, &nameA)) continue;
    hashes[used].hash = HashName(&nameA);
    hashes[used].index = index;
    ++used;
  }
  qsort(hashes, used, sizeof(NameHash), CompareHashes);

  // Within a run of equal hashes, in entry order, each entry against the earlier ones;
  // an exact repeat of a folder entry stands aside, as what collides with it collides
  // with the earlier one too.
  bool found = false;
  for (UInt32 start = 0, end; start < used; start = end) {
    end = start + 1;
    while (end < used && hashes[end].hash == hashes[start].hash) ++end;
    for (UInt32 later = start + 1; later < end; ++later) {
      int verdict = kNamesDiffer;
      UInt32 earlier = start;
      for (; earlier < later; ++earlier) {
        if (hashes[earlier].index == kSameAsBefore) continue;
        verdict = CompareEntries(session, hashes[earlier].index, hashes[later].index, &nameA, &nameB);
        if (verdict != kNamesDiffer) break;
      }
      if (verdict == kFolderRepeated) hashes[later].index = kSameAsBefore;
      if (verdict != kNamesCollide) continue;
      if (!found || hashes[later].index < *second) {
        *first = hashes[earlier].index;
        *second = hashes[later].index;
        found = true;
      }
      break; // the run's other entries come after this one
    }
  }
  ISzAlloc_Free(&session->tempAllocator, hashes);
  return found;
}

// archiveresult.h: the archive layer's result codes, one spelling for all of them: the
// 7z reader's own codes under the layer's names, plus the layer's uses of 2 and 11.
#pragma once

extern "C" {
#include "7zTypes.h"
}

enum {
  kArchiveOk = 0,
  kArchiveCorruptData = 1,  // the reader's SZ_ERROR_DATA
  kArchiveNoMemory = 2,     // SZ_ERROR_MEM
  kArchiveCrcError = 3,     // SZ_ERROR_CRC
  kArchiveUnsupported = 4,  // SZ_ERROR_UNSUPPORTED
  kArchiveBadParameter = 5, // SZ_ERROR_PARAM
  kArchiveInputEnd = 6,     // SZ_ERROR_INPUT_EOF
  kArchiveReadError = 8,    // SZ_ERROR_READ
  kArchiveFailure = 11,     // SZ_ERROR_FAIL; also: package file not opened or positioned, a write failed
  kArchiveStructure = 16,   // SZ_ERROR_ARCHIVE
  kArchiveNotFound = 17     // SZ_ERROR_NO_ARCHIVE; also: no runtime archive behind the payload
};
static_assert(kArchiveCorruptData == SZ_ERROR_DATA && kArchiveNoMemory == SZ_ERROR_MEM &&
                  kArchiveCrcError == SZ_ERROR_CRC && kArchiveUnsupported == SZ_ERROR_UNSUPPORTED &&
                  kArchiveBadParameter == SZ_ERROR_PARAM && kArchiveInputEnd == SZ_ERROR_INPUT_EOF &&
                  kArchiveReadError == SZ_ERROR_READ && kArchiveFailure == SZ_ERROR_FAIL &&
                  kArchiveStructure == SZ_ERROR_ARCHIVE && kArchiveNotFound == SZ_ERROR_NO_ARCHIVE,
              "the reader's codes pass through unchanged");

// The language key of a result code's message ("#archivecrcerror"); the language data
// hold the texts, in English as "CRC error: corrupted archive".
const wchar_t *ArchiveErrorKey(int code);

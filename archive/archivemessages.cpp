// archivemessages.cpp: the fixed English messages for the archive layer's result codes.
#include "archiveresult.h"

// Maps a result code to a static wide string, which the caller must neither free nor change. Codes
// without a case here, such as kArchiveCorruptData, kArchiveReadError and even kArchiveOk, share
// the default text.
const wchar_t *ArchiveErrorText(int code) {
  switch (code) {
    case kArchiveNoMemory: return L"Memory error while decompressing archive";
    case kArchiveCrcError: return L"CRC error: corrupted archive";
    case kArchiveUnsupported: return L"Archive format not supported";
    case kArchiveInputEnd: return L"Unexpected end of file";
    case kArchiveFailure: return L"Error while unpacking archive";
    case kArchiveStructure: return L"Unexpected error in archive";
    case kArchiveNotFound: return L"Invalid or corrupted archive";
    default: return L"Unknown error";
  }
}

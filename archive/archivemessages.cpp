// archivemessages.cpp: the language keys of the archive layer's result codes' messages.
#include "archiveresult.h"

const wchar_t *ArchiveErrorKey(int code) {
  switch (code) {
    case kArchiveNoMemory: return L"#archivenomemory";
    case kArchiveCrcError: return L"#archivecrcerror";
    case kArchiveUnsupported: return L"#archiveunsupported";
    case kArchiveInputEnd: return L"#archiveinputend";
    case kArchiveFailure: return L"#archivefailure";
    case kArchiveStructure: return L"#archivestructure";
    case kArchiveNotFound: return L"#archivenotfound";
    default: return L"#archiveunknown";
  }
}

// packagecheck.cpp: the checks of "qvpack verify" and the listing of "qvpack inspect".
#include "packagecheck.h"

#include <fcntl.h>
#include <inttypes.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "archives.h"
#include "bytebuffer.h"
#include "packageformat.h"
#include "packagereader.h"
#include "stubresources.h"
#include "textcodec.h"

enum { kStubNameLimit = 260 }; // the stub's limit for an entry name, with its terminator

// The stub's own rule for where an entry may land: not empty, no leading separator, no
// ':' and no ".." part, either separator counting.
static bool IsContainedName(const std::u16string &name) {
  if (name.empty() || name[0] == u'/' || name[0] == u'\\') return false;
  size_t part = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] == u':') return false;
    if (i == name.size() || name[i] == u'/' || name[i] == u'\\') {
      if (i - part == 2 && name[part] == u'.' && name[part + 1] == u'.') return false;
      part = i + 1;
    }
  }
  return true;
}

// Reads exactly size bytes at offset; a short read counts as failure, so the caller gets no
// half-filled buffer as a success. A size of 0 is a valid request, as happens when there is no
// padding.
static bool ReadRange(const std::string &path, uint64_t offset, size_t size, ByteBuffer *bytes) {
  bytes->assign(size, 0);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = pread(fd, bytes->data(), size, (off_t)offset);
  close(fd);
  return got == (ssize_t)size;
}

static int Fault(std::string *fault, const std::string &text) {
  *fault = text;
  return 1;
}

int VerifyPackage(const std::string &path, bool extract, std::string *summary, std::string *fault) {
  summary->clear();
  PackageFacts facts;
  if (ReadPackageFacts(path, &facts, fault) != 0) return 1;
  if (facts.payloadSize == 0 || facts.dataEnd == 0)
    return Fault(fault, "the header's PayloadSize or DataEnd is 0: the stub would refuse the package");
  uint64_t payloadStart = (uint64_t)facts.overlayStart + kPackageHeaderSize;
  ArchiveInfo payload, runtime;
  if (ReadPackageArchive(path, payloadStart, extract, &payload, fault) != 0) {
    *fault = "payload archive: " + *fault;
    return 1;
  }
  if (payload.physicalSize != facts.payloadSize)
    return Fault(fault, "the payload archive is " + std::to_string(payload.physicalSize) +
                            " bytes long, but the header's PayloadSize says " + std::to_string(facts.payloadSize));
  uint64_t runtimeStart = payloadStart + facts.payloadSize;
  if (!facts.runtimeFound) return Fault(fault, "the stub's signature search finds no runtime archive behind the payload");
  if (facts.runtimeStart != runtimeStart)
    return Fault(fault, "the stub's signature search lands at offset " + std::to_string(facts.runtimeStart) +
                            ", not right behind the payload at " + std::to_string(runtimeStart));
  if (ReadPackageArchive(path, runtimeStart, extract, &runtime, fault) != 0) {
    *fault = "runtime archive: " + *fault;
    return 1;
  }
  if (runtimeStart + runtime.physicalSize != facts.dataEnd)
    return Fault(fault, "the runtime archive ends at offset " + std::to_string(runtimeStart + runtime.physicalSize) +
                            ", but the header's DataEnd says " + std::to_string(facts.dataEnd));

  std::vector<std::string> needed = {kRuntimeLibraryName};
  needed.insert(needed.end(), kRuntimeDataFiles, kRuntimeDataFiles + kRuntimeDataFileCount);
  for (const std::string &name : needed) {
    bool present = false;
    for (const ArchiveEntryInfo &entry : runtime.entries)
      if (!entry.isFolder && Utf16ToUtf8(entry.name) == name) present = true;
    if (!present) return Fault(fault, "the runtime archive has no " + name);
  }
  for (const ArchiveEntryInfo &entry : payload.entries) {
    if (entry.name.size() + 1 >= kStubNameLimit)
      return Fault(fault, "payload entry " + Utf16ToUtf8(entry.name) + ": its name is too long for the stub");
    if (!IsContainedName(entry.name))
      return Fault(fault, "payload entry " + Utf16ToUtf8(entry.name) + ": it would land outside the destination");
  }

  if (facts.dataEnd > facts.fileLength)
    return Fault(fault, "the header's DataEnd lies behind the end of the file");
  uint64_t aligned = AlignUp(facts.dataEnd, kPackageAlignment);
  uint64_t paddingEnd = std::min(aligned, facts.fileLength);
  ByteBuffer padding;
  if (!ReadRange(path, facts.dataEnd, (size_t)(paddingEnd - facts.dataEnd), &padding))
    return Fault(fault, "cannot read the padding behind the runtime archive");
  for (uint8_t byte : padding)
    if (byte != 0) return Fault(fault, "the padding behind the runtime archive is not zero");
  bool isSigned = facts.certificateOffset != 0 || facts.certificateSize != 0;
  if (isSigned) {
    if (facts.certificateOffset != aligned)
      return Fault(fault, "the signature starts at offset " + std::to_string(facts.certificateOffset) +
                              ", not behind the padding at " + std::to_string(aligned));
    if ((uint64_t)facts.certificateOffset + facts.certificateSize != facts.fileLength)
      return Fault(fault, "the signature does not end with the file");
  } else if (facts.fileLength != aligned) {
    return Fault(fault, std::to_string(facts.fileLength - paddingEnd) +
                            " bytes behind the padding belong to nothing (no signature points to them)");
  }
  *summary = "payload " + std::to_string(payload.entries.size()) + " entries, runtime " +
             std::to_string(runtime.entries.size()) + " entries" + (extract ? ", every CRC checked" : "") +
             (isSigned ? ", signed" : ", unsigned");
  if (facts.storedChecksum != facts.computedChecksum) *summary += " (its PE checksum is stale; Windows ignores it)";
  return 0;
}

static void PrintArchive(FILE *out, const char *what, const ArchiveInfo &archive) {
  fprintf(out, "%s archive at %" PRIu64 ", %" PRIu64 " bytes, %u block%s, %zu entries\n", what, archive.start,
          archive.physicalSize, archive.blocks, archive.blocks == 1 ? "" : "s", archive.entries.size());
  fprintf(out, "  %-5s  %-19s  %12s  %-34s  %s\n", "attr", "modified (UTC)", "size", "method", "name");
  for (const ArchiveEntryInfo &entry : archive.entries) {
    std::string size = entry.isFolder ? "folder" : std::to_string(entry.size);
    // The c_str() pointers come from temporary strings that live until the end of the whole
    // fprintf statement. Storing one of these pointers in a variable first would leave it
    // dangling.
    fprintf(out, "  %-5s  %-19s  %12s  %-34s  %s\n",
            entry.hasAttributes ? FormatAttributes(entry.attributes).c_str() : "none",
            entry.hasTime ? FormatFileTime(entry.fileTime).c_str() : "none", size.c_str(), entry.method.c_str(),
            Utf16ToUtf8(entry.name).c_str());
  }
}

// The quotes set a real value apart from the placeholder: a title that reads (none) is printed
// with quotes, a missing one without.
static std::string Quoted(const std::u16string &text, const char *whenEmpty) {
  return text.empty() ? whenEmpty : "\"" + Utf16ToUtf8(text) + "\"";
}

int InspectPackage(const std::string &path, FILE *out, std::string *message) {
  PackageFacts facts;
  if (ReadPackageFacts(path, &facts, message) != 0) return 1;
  fprintf(out, "package          %s, %" PRIu64 " bytes\n", path.c_str(), facts.fileLength);
  StubFacts stub;
  std::string why;
  if (ReadStubFacts(facts.image, &stub, &why) == 0) {
    fprintf(out, "title            %s\n", Quoted(stub.strings[0], "(none)").c_str());
    fprintf(out, "version          %s (manifest %s)\n", Quoted(stub.strings[7], "(none: the stub's own default)").c_str(),
            stub.manifestVersion.c_str());
    fprintf(out, "destination      %s\n", Quoted(stub.strings[5], "(none: the stub's own default)").c_str());
    std::u16string launch = stub.strings[6];
    fprintf(out, "launch           %s\n",
            launch == u"|" ? "nothing" : Quoted(launch, "(none: the stub's own default)").c_str());
    fprintf(out, "icon images      %zu\n", stub.iconImages);
  } else {
    fprintf(out, "resources        unreadable: %s\n", why.c_str());
  }
  fprintf(out, "overlay start    %u\n", (unsigned)facts.overlayStart);
  fprintf(out, "header           magic \"%c%c\", PayloadSize %" PRIu64 ", DataEnd %" PRIu64 "\n",
          facts.magic[0] >= 0x20 && facts.magic[0] < 0x7F ? facts.magic[0] : '?',
          facts.magic[1] >= 0x20 && facts.magic[1] < 0x7F ? facts.magic[1] : '?', facts.payloadSize, facts.dataEnd);
  uint64_t payloadStart = (uint64_t)facts.overlayStart + kPackageHeaderSize;
  ArchiveInfo archive;
  if (ReadPackageArchive(path, payloadStart, false, &archive, &why) == 0)
    PrintArchive(out, "payload", archive);
  else
    fprintf(out, "payload archive  unreadable: %s\n", why.c_str());
  if (facts.runtimeFound && ReadPackageArchive(path, facts.runtimeStart, false, &archive, &why) == 0)
    PrintArchive(out, "runtime", archive);
  else
    fprintf(out, "runtime archive  %s\n", facts.runtimeFound ? ("unreadable: " + why).c_str() : "not found");
  uint64_t aligned = AlignUp(facts.dataEnd, kPackageAlignment);
  fprintf(out, "padding          %" PRIu64 " bytes\n", aligned >= facts.dataEnd ? aligned - facts.dataEnd : 0);
  if (facts.certificateOffset != 0 || facts.certificateSize != 0)
    fprintf(out, "signature        certificate table at %u, %u bytes\n", (unsigned)facts.certificateOffset,
            (unsigned)facts.certificateSize);
  else
    fprintf(out, "signature        none\n");
  fprintf(out, "checksum         0x%08X (%s)\n", (unsigned)facts.storedChecksum,
          facts.storedChecksum == facts.computedChecksum ? "the file's own" : "stale: the file's is different");
  return 0;
}

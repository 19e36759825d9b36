// packagecheck.cpp: the checks of "qvpack verify" and the listing of "qvpack inspect".
#include "verify/packagecheck.h"

#include <fcntl.h>
#include <inttypes.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "sevenzip/archives.h"
#include "host/bytebuffer.h"
#include "entryname.h"
#include "texts/languagedata.h"
#include "packageformat.h"
#include "verify/packagereader.h"
#include "texts/runtimelanguages.h"
#include "pe/runtimelibrary.h"
#include "signatureresult.h"
#include "pe/stubresources.h"
#include "texts/textcodec.h"
#include "images/wizardimages.h"

// What the stub knows of one folder path while it writes an archive: a file, or a folder
// (named by an entry or made on the way to one), and the entry that made it.
struct WrittenPath {
  // A file bars every file entry below its path, while a folder takes further entries.
  bool isFile;
  bool named; // the path is the entry's own name, not a folder on the way to it
  // Index into archive.entries, used to quote the earlier name and compare its spelling. A folder
  // entry that names a path so far only made on the way takes it over.
  size_t entry;
};

// The entry's parts, empty ones left out ("a//b" is a\b to Windows). Returns how many of
// them end before the name's last "/".
static size_t SplitParts(const std::u16string &name, std::vector<std::u16string> *parts) {
  // Only "/" counts for the result, though "\" splits as well: "a\b/c\d.txt" has four parts and
  // returns 2, for a and b.
  size_t lastSlash = name.rfind(u'/'), beforeSlash = 0;
  parts->clear();
  size_t start = 0;
  // The step at name.size() closes the last part, which has no separator behind it.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != u'/' && name[i] != u'\\') continue;
    if (i > start) {
      parts->push_back(name.substr(start, i - start));
      if (lastSlash != std::u16string::npos && i <= lastSlash) ++beforeSlash;
    }
    start = i + 1;
  }
  return beforeSlash;
}

// Joins the first count parts, so that a caller can walk down the folders of a name: a, b, c with
// a count of 2 gives a\b. count must not exceed parts.size().
static std::u16string JoinParts(const std::vector<std::u16string> &parts, size_t count) {
  std::u16string path;
  for (size_t i = 0; i < count; ++i) path += (i ? u"\\" : u"") + parts[i];
  return path;
}

// Whether name has exactly these parts, letter case and all.
static bool SameParts(const std::u16string &name, const std::vector<std::u16string> &parts) {
  std::vector<std::u16string> own;
  // Compares parts, not raw names, so "a/b", "a\b" and "a//b" are the same spelling, but "A/b" is
  // another.
  SplitParts(name, &own);
  return own == parts;
}

// The key of a path in the written map: Windows compares names with letter case aside.
static std::u16string PathKey(const std::vector<std::u16string> &parts, size_t count) {
  // Made from the parts, so different separators and doubled ones lead to the same key. Each
  // lookup and insertion in the map must go through here, or equal paths would be missed.
  return FoldNameCase(JoinParts(parts, count));
}

// Replays the entries in archive order against a map of the paths made so far, and returns at the
// first fault. Order matters: an entry is judged only by those before it, so a runtime folder
// entry must precede a file that relies on it. With runtime false, repeated names get the
// payload's own messages, and folders on the way need no "/".
int CheckArchiveEntries(const ArchiveInfo &archive, bool runtime, std::string *fault) {
  const char *what = runtime ? "runtime entry " : "payload entry ";
  std::map<std::u16string, WrittenPath> written;
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    const ArchiveEntryInfo &entry = archive.entries[index];
    std::string named = what + QuoteEntryName(entry.name) + ": ";
    int rule = CheckEntryName(entry.name.c_str());
    if (rule != kEntryNameOk) {
      *fault = named + EntryNameResultText(rule) + ": the stub refuses it";
      return 1;
    }
    std::vector<std::u16string> parts;
    size_t madeOnTheWay = SplitParts(entry.name, &parts);
    // The folders on the way: the payload's are all made before a file is written, the
    // runtime's only where its name has a "/" (a folder entry makes all of its own).
    // One that is a file already cannot be made; the stub goes on without a folder entry
    // it cannot make, but not without a file.
    for (size_t count = 1; count < parts.size(); ++count) {
      // Looks at the proper prefixes only, shortest first; the full path is judged after the loop.
      auto found = written.find(PathKey(parts, count));
      if (found != written.end() && found->second.isFile) {
        // The deeper folders stay out of the map, but the entry's own path is still recorded
        // below. A later file under it is refused all the same, since its walk meets the blocking
        // file first.
        if (entry.isFolder) break;
        *fault = named + "it lies inside entry " + QuoteEntryName(archive.entries[found->second.entry].name) +
                 ", a file: the stub cannot make that folder";
        return 1;
      }
      if (found != written.end()) continue;
      // A runtime file "lib\x.dll" has madeOnTheWay 0, so lib at count 1 fails unless an earlier
      // entry made it; "lib/x.dll" returns 1 and passes.
      if (runtime && !entry.isFolder && count > madeOnTheWay) {
        *fault = named + "no entry before it makes its folder \"" + Utf16ToUtf8(JoinParts(parts, count)) +
                 "\", and the stub makes the runtime's folders only at a \"/\"";
        return 1;
      }
      // Recorded as not named, so that a later payload entry for this very folder does not count
      // as a second entry of the name.
      written.emplace(PathKey(parts, count), WrittenPath{false, false, index});
    }
    std::u16string path = PathKey(parts, parts.size());
    auto found = written.find(path);
    // Two payload entries that Windows takes for one, letter case aside (their own names,
    // not the folders on the way to them): the second lands on the first, and a run that
    // asks nobody cannot ask whether to write over it. A folder entry listed again exactly
    // as it is does no harm.
    if (!runtime && found != written.end() && (found->second.isFile || found->second.named)) {
      const ArchiveEntryInfo &earlier = archive.entries[found->second.entry];
      bool exact = SameParts(earlier.name, parts);
      // "Docs" listed twice passes here; "Docs" followed by "DOCS" goes on to the fault, since
      // exact is then false.
      if (!found->second.isFile && entry.isFolder && exact) continue;
      const char *aside = exact ? "" : ", letter case aside";
      // Equal flags mean different kinds: the earlier path is a file and this entry a folder, or
      // the other way round.
      if (found->second.isFile == entry.isFolder)
        *fault = named + "entry " + QuoteEntryName(earlier.name) + (entry.isFolder ? " is a file" : " is a folder") +
                 " of the same name" + aside + ", and a folder and a file of one name cannot both be extracted: "
                 "rename one of them";
      else
        *fault = named + "entry " + QuoteEntryName(earlier.name) + " has that name too" + aside +
                 ", and Windows takes both for one: rename one of them";
      return 1;
    }
    // A folder entry where a file is already, or inside one, is skipped by the stub, as a
    // folder that exists or one it cannot make.
    if (entry.isFolder) {
      // Three cases: a new path is recorded, a known folder is now named by this entry, and a file
      // stays a file, so that later files below it are still refused.
      if (found == written.end())
        written.emplace(path, WrittenPath{false, true, index});
      else if (!found->second.isFile)
        found->second = WrittenPath{false, true, index};
      continue;
    }
    // SplitParts drops the empty part behind a final separator, so "a/b/" would otherwise pass as
    // the file a\b. Folder entries, which may end this way, have left the loop body by now.
    char16_t last = entry.name.back();
    if (last == u'/' || last == u'\\') {
      *fault = named + "a file whose name ends with a separator: the stub cannot write it";
      return 1;
    }
    // For the payload this is a folder made only on the way to another entry, as named folders
    // were handled above; for the runtime it is either sort.
    if (found != written.end() && !found->second.isFile) {
      *fault = named + "entry " + QuoteEntryName(archive.entries[found->second.entry].name) +
               " makes a folder of that name, letter case aside: the stub cannot write the file";
      return 1;
    }
    // The runtime goes into a new work folder, where the stub writes over nothing.
    if (found != written.end()) {
      *fault = named + "entry " + QuoteEntryName(archive.entries[found->second.entry].name) +
               " has that name too, letter case aside: the stub refuses to write over it";
      return 1;
    }
    // From here on, this path blocks each file entry that would need it as a folder.
    written.emplace(path, WrittenPath{true, true, index});
  }
  return 0;
}

// Reads exactly size bytes at offset. A range that runs past the end of the file comes back short
// and counts as failure; a size of 0 succeeds if the file opens, which the caller needs when there
// is no padding.
static bool ReadRange(const std::string &path, uint64_t offset, size_t size, ByteBuffer *bytes) {
  bytes->assign(size, 0);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = pread(fd, bytes->data(), size, (off_t)offset);
  // Closed before the count is compared, so neither outcome leaves the descriptor open.
  close(fd);
  return got == (ssize_t)size;
}

// Returns 1 so that a check can end with "return Fault(...)". Callers that ignore the value go on
// and collect further faults in the same verdict.
static int Fault(PackageVerdict *verdict, const std::string &text) {
  verdict->sound = false;
  verdict->faults.push_back(text);
  return 1;
}

// The runtime library the runtime archive carries, as the stub binds it.
static void CheckPackedLibrary(const std::string &path, const ArchiveInfo &runtime, PackageVerdict *verdict) {
  // Stops at the first file of that name and adds at most one fault. A missing library adds none
  // here; VerifyPackage has reported that before it calls this.
  for (size_t i = 0; i < runtime.entries.size(); ++i) {
    const ArchiveEntryInfo &entry = runtime.entries[i];
    if (entry.isFolder || Utf16ToUtf8(entry.name) != kRuntimeLibraryName) continue;
    const std::string named = std::string("runtime archive: ") + kRuntimeLibraryName + ": ";
    ByteBuffer library;
    std::string why;
    // The size the archive states is tested before extraction, so a library that is too large is
    // not unpacked just to be turned down.
    if (entry.size > kMaxRuntimeLibraryBytes) {
      Fault(verdict, named + "larger than 64 MiB: no runtime library the stub can load");
    } else if (ExtractArchiveEntry(path, runtime, i, &library, &why) != 0) {
      Fault(verdict, named + why);
    } else if (CheckRuntimeLibrary(library.data(), library.size(), &why) != 0) {
      Fault(verdict, named + "not a runtime library the stub can load: " + why);
    }
    return;
  }
}

// Runs the checks from the outside in, since each relies on the ones before: facts, archive
// bounds, needed files, entry names, padding and certificate position. Faults up to there end the
// run at once. The signature and the library are then both checked, so their faults can appear
// together. Returns 0 only if the verdict stayed sound and the decoding, if asked for, succeeded.
int VerifyPackage(const std::string &path, bool extract, PackageVerdict *verdict) {
  *verdict = PackageVerdict();
  // Sound until Fault says otherwise. The signature starts as intact too, so an early return over
  // another fault does not blame the signature.
  verdict->sound = true;
  verdict->signature.result = kSignatureIntact;
  PackageFacts facts;
  std::string fault;
  if (ReadPackageFacts(path, &facts, &fault) != 0) return Fault(verdict, fault);
  if (facts.payloadSize == 0 || facts.dataEnd == 0)
    return Fault(verdict, "the header's PayloadSize or DataEnd is 0: the stub would refuse the package");
  // The cast makes the sum 64 bits wide, as the offsets compared with it below are.
  uint64_t payloadStart = (uint64_t)facts.overlayStart + kPackageHeaderSize;
  ArchiveInfo payload, runtime;
  // The payload must be read and its size confirmed first, because the runtime archive's start is
  // worked out from it.
  if (ReadPackageArchive(path, payloadStart, &payload, &fault) != 0) return Fault(verdict, "payload archive: " + fault);
  if (payload.physicalSize != facts.payloadSize)
    return Fault(verdict, "the payload archive is " + std::to_string(payload.physicalSize) +
                              " bytes long, but the header's PayloadSize says " + std::to_string(facts.payloadSize));
  // The header, the archives and the stub's search must agree. With the payload at 1000 and a
  // PayloadSize of 500, the search must land at 1500; a runtime archive of 200 bytes then needs a
  // DataEnd of 1700.
  uint64_t runtimeStart = payloadStart + facts.payloadSize;
  if (!facts.runtimeFound)
    return Fault(verdict, "the stub's signature search finds no runtime archive behind the payload");
  if (facts.runtimeStart != runtimeStart)
    return Fault(verdict, "the stub's signature search lands at offset " + std::to_string(facts.runtimeStart) +
                              ", not right behind the payload at " + std::to_string(runtimeStart));
  if (ReadPackageArchive(path, runtimeStart, &runtime, &fault) != 0) return Fault(verdict, "runtime archive: " + fault);
  if (runtimeStart + runtime.physicalSize != facts.dataEnd)
    return Fault(verdict, "the runtime archive ends at offset " + std::to_string(runtimeStart + runtime.physicalSize) +
                              ", but the header's DataEnd says " + std::to_string(facts.dataEnd));
  // Set once both archives have been read, so the counts are there even if a later check fails.
  verdict->payloadEntries = payload.entries.size();
  verdict->runtimeEntries = runtime.entries.size();

  // The final-page documents are the carried languages' (--languages), at least one.
  std::vector<std::string> needed = {kRuntimeLibraryName};
  for (const char *name : kRuntimeDataFiles)
    if (!IsFinalPageDocument(name)) needed.push_back(name);
  // One document of any language is enough, which is why the fixed list above leaves the documents
  // out.
  bool document = false;
  for (const ArchiveEntryInfo &entry : runtime.entries)
    if (!entry.isFolder && IsFinalPageDocument(Utf16ToUtf8(entry.name))) document = true;
  if (!document) return Fault(verdict, "the runtime archive has no final-page document (qvfin<Language>.rtf)");
  for (const std::string &name : needed) {
    bool present = false;
    // The name must match exactly, letter case included, and a folder of that name does not count.
    for (const ArchiveEntryInfo &entry : runtime.entries)
      if (!entry.isFolder && Utf16ToUtf8(entry.name) == name) present = true;
    if (!present) return Fault(verdict, "the runtime archive has no " + name);
  }
  // The stub checks both archives' entries before it writes anything of them.
  if (CheckArchiveEntries(runtime, true, &fault) != 0 || CheckArchiveEntries(payload, false, &fault) != 0)
    return Fault(verdict, fault);

  // Must come before the padding is read: with DataEnd behind the file's end, the subtraction that
  // gives the padding's size would wrap to a huge number.
  if (facts.dataEnd > facts.fileLength) return Fault(verdict, "the header's DataEnd lies behind the end of the file");
  // Where the padding should end: were the alignment 8, a DataEnd of 1700 would give 1704.
  uint64_t aligned = AlignUp(facts.dataEnd, kPackageAlignment);
  // Limited to the file's length, so that the read below does not ask for bytes behind its end.
  uint64_t paddingEnd = std::min(aligned, facts.fileLength);
  ByteBuffer padding;
  if (!ReadRange(path, facts.dataEnd, (size_t)(paddingEnd - facts.dataEnd), &padding))
    return Fault(verdict, "cannot read the padding behind the runtime archive");
  for (uint8_t byte : padding)
    if (byte != 0) return Fault(verdict, "the padding behind the runtime archive is not zero");
  // Either field alone marks the file as signed. An offset of 0 with a size then fails the next
  // check, since DataEnd, and with it aligned, is above 0.
  bool isSigned = facts.certificateOffset != 0 || facts.certificateSize != 0;
  if (isSigned) {
    if (facts.certificateOffset != aligned)
      return Fault(verdict, "the signature starts at offset " + std::to_string(facts.certificateOffset) +
                                ", not behind the padding at " + std::to_string(aligned));
    // Added in 64 bits, so that a large offset and size cannot wrap round to the file's length.
    // With the check before it, this leaves no bytes between the padding, the certificate table
    // and the file's end.
    if ((uint64_t)facts.certificateOffset + facts.certificateSize != facts.fileLength)
      return Fault(verdict, "the signature does not end with the file");
  } else if (facts.fileLength != aligned) {
    return Fault(verdict, std::to_string(facts.fileLength - paddingEnd) +
                              " bytes behind the padding belong to nothing (no signature points to them)");
  }

  // What the stub checks when it starts, before it unpacks anything: the signature, then
  // (unpacked) the runtime library.
  ReadPackageSignature(path, facts, &verdict->signature);
  // No return here, so the library is still checked. Only a result the stub refuses is a fault; a
  // signature that merely could not be checked becomes a note and leaves the package sound.
  if (SignatureResultRefuses(verdict->signature.result))
    Fault(verdict, "the signature does not check (the stub ends with -3): " + verdict->signature.problem);
  else if (verdict->signature.result != kSignatureIntact)
    verdict->notes.push_back("the signature was not checked: " + verdict->signature.problem);
  if (!verdict->signature.timeStampProblem.empty())
    verdict->notes.push_back("not time-stamped as Windows sees it: " + verdict->signature.timeStampProblem);
  // The library's presence and the entry names have been settled above, so this is left with its
  // size, its data and whether it loads.
  CheckPackedLibrary(path, runtime, verdict);
  // Ends the run for the faults collected from the signature and the library, before the slow
  // decoding starts.
  if (!verdict->sound) return 1;

  // Decoded last: it takes the longest. The stub unpacks the runtime first.
  if (extract && DecodePackageArchive(path, runtime, true, &fault) != 0) return Fault(verdict, "runtime archive: " + fault);
  if (extract && DecodePackageArchive(path, payload, false, &fault) != 0) return Fault(verdict, "payload archive: " + fault);
  // With extract set, this is reached only after both archives decoded without a fault, so
  // DescribeVerdict may say that every CRC was checked.
  verdict->decoded = extract;
  if (facts.storedChecksum != facts.computedChecksum)
    verdict->notes.push_back("its PE checksum is stale; Windows ignores it");
  return 0;
}

// Sums up counts, signature and notes on one line. The faults are not in it; a caller that has an
// unsound verdict must print them itself.
std::string DescribeVerdict(const PackageVerdict &verdict) {
  std::string text = "payload " + std::to_string(verdict.payloadEntries) + " entries, runtime " +
                     std::to_string(verdict.runtimeEntries) + " entries" +
                     (verdict.decoded ? ", every CRC checked" : "") + ", " + DescribeSignature(verdict.signature);
  for (const std::string &note : verdict.notes) text += " (" + note + ")";
  return text;
}

// Prints a heading and a row per entry, in archive order. Attributes and times the archive does
// not give are shown as "none".
static void PrintArchive(FILE *out, const char *what, const ArchiveInfo &archive) {
  fprintf(out, "%s archive at %" PRIu64 ", %" PRIu64 " bytes, %u block%s, %zu entries\n", what, archive.start,
          archive.physicalSize, archive.blocks, archive.blocks == 1 ? "" : "s", archive.entries.size());
  fprintf(out, "  %-5s  %-19s  %12s  %-34s  %s\n", "attr", "modified (UTC)", "size", "method", "name");
  for (const ArchiveEntryInfo &entry : archive.entries) {
    std::string size = entry.isFolder ? "folder" : std::to_string(entry.size);
    // The strings made within the call live until it has returned, so their c_str() pointers hold.
    // The name is escaped, so that a line break in it cannot break up the table.
    fprintf(out, "  %-5s  %-19s  %12s  %-34s  %s\n",
            entry.hasAttributes ? FormatAttributes(entry.attributes).c_str() : "none",
            entry.hasTime ? FormatFileTime(entry.fileTime).c_str() : "none", size.c_str(), entry.method.c_str(),
            Utf16ToUtf8(ShowableText(entry.name)).c_str());
  }
}

// The sizes of the wizard's two bitmaps, as the headers in the runtime archive give them.
static void PrintWizardImages(FILE *out, const std::string &path, const ArchiveInfo &runtime) {
  // A problem with one image becomes the text of its line, so the other image and the rest of the
  // listing still follow.
  const WizardImageBox *boxes[] = {&kHeaderImageBox, &kSideImageBox};
  for (const WizardImageBox *box : boxes) {
    std::string line;
    // The entry count stands for "not found", as no valid index reaches it; the test below must
    // come before the index is used.
    size_t index = runtime.entries.size();
    for (size_t i = 0; i < runtime.entries.size(); ++i)
      if (!runtime.entries[i].isFolder && Utf16ToUtf8(runtime.entries[i].name) == box->dataFile) index = i;
    ByteBuffer bytes;
    PictureFacts picture;
    std::string why;
    if (index == runtime.entries.size())
      line = "none";
    else if (ExtractArchiveEntry(path, runtime, index, &bytes, &why) != 0)
      line = "unreadable: " + why;
    else if (ReadPictureFacts(bytes.data(), bytes.size(), &picture, &why) != kPictureOk)
      line = "no picture the runtime library reads: " + why;
    else
      line = std::to_string(picture.width) + " x " + std::to_string(picture.height) + ", " + picture.form;
    fprintf(out, "%-16s %s (%s)\n", box->what, line.c_str(), box->dataFile);
  }
}

static std::string Quoted(const std::u16string &text, const char *whenEmpty) {
  return text.empty() ? whenEmpty : "\"" + Utf16ToUtf8(ShowableText(text)) + "\"";
}

// The languages of the runtime archive's qvlng.dat and the texts qvpack --texts set in it.
static void PrintLanguages(FILE *out, const std::string &path, const ArchiveInfo &runtime) {
  std::string documents, why;
  // Again the entry count means that there is no such file. The chain below tests this first, then
  // the size, and extracts only when both allow it.
  size_t languageFile = runtime.entries.size();
  for (size_t i = 0; i < runtime.entries.size(); ++i) {
    std::string name = Utf16ToUtf8(runtime.entries[i].name);
    if (name == "qvlng.dat" && !runtime.entries[i].isFolder) languageFile = i;
    // The documents are gathered in archive order in the same pass, and are printed even when
    // qvlng.dat cannot be read.
    if (IsFinalPageDocument(name)) documents += (documents.empty() ? "" : ", ") + name;
  }
  ByteBuffer bytes;
  if (languageFile == runtime.entries.size())
    fprintf(out, "languages        none: the runtime archive has no qvlng.dat\n");
  else if (runtime.entries[languageFile].size > kCoreDataFileBytes)
    fprintf(out, "languages        none: qvlng.dat is larger than 16 MiB, which the runtime library does not read\n");
  else if (ExtractArchiveEntry(path, runtime, languageFile, &bytes, &why) != 0)
    fprintf(out, "languages        unreadable: %s\n", why.c_str());
  else
    for (const std::string &line : DescribeLanguageFile(std::string(bytes.begin(), bytes.end()), 17))
      fprintf(out, "%s\n", line.c_str());
  // The label fills 17 columns, the width given to DescribeLanguageFile, so these lines stand in
  // one column with the rest.
  fprintf(out, "documents        %s\n", documents.empty() ? "none" : documents.c_str());
}

// Fails only if the package's basic facts cannot be read. Any other unreadable part is named in
// its place and the listing goes on, so that a damaged package can still be looked at. A result of
// 0 therefore says nothing about soundness; VerifyPackage decides that.
int InspectPackage(const std::string &path, FILE *out, std::string *message) {
  PackageFacts facts;
  if (ReadPackageFacts(path, &facts, message) != 0) return 1;
  fprintf(out, "package          %s, %" PRIu64 " bytes\n", path.c_str(), facts.fileLength);
  StubFacts stub;
  std::string why;
  // The strings are used only after a successful read; otherwise one line with the reason replaces
  // this whole block.
  if (ReadStubFacts(facts.image, &stub, &why) == 0) {
    fprintf(out, "title            %s\n", Quoted(stub.strings[0], "(none)").c_str());
    fprintf(out, "version          %s (manifest %s)\n", Quoted(stub.strings[7], "(none: the stub's own default)").c_str(),
            stub.manifestVersion.c_str());
    // Read ahead of its own line because it also decides what an empty destination means: the work
    // folder if set, else the stub's default.
    bool temporary = stub.strings[kStringTemporary] == u"1";
    fprintf(out, "destination      %s\n",
            Quoted(stub.strings[5], temporary ? "(none: the work folder)" : "(none: the stub's own default)").c_str());
    std::u16string launch = stub.strings[6];
    // A lone "|" means that nothing is launched, while an empty string leaves the choice to the
    // stub, so the two must not be merged.
    fprintf(out, "launch           %s\n",
            launch == u"|" ? "nothing" : Quoted(launch, "(none: the stub's own default)").c_str());
    fprintf(out, "launch args      %s\n", Quoted(stub.strings[kStringLaunchArguments], "(none)").c_str());
    fprintf(out, "silent args      %s\n", Quoted(stub.strings[kStringSilentLaunchArguments], "(none)").c_str());
    fprintf(out, "wait             %s\n", stub.strings[kStringWait] == u"1" ? "yes" : "no");
    fprintf(out, "temporary        %s\n", temporary ? "yes" : "no");
    fprintf(out, "elevation        %s\n", stub.executionLevel.empty() ? "(none)" : stub.executionLevel.c_str());
    fprintf(out, "icon images      %zu\n", stub.iconImages);
  } else {
    fprintf(out, "resources        unreadable: %s\n", why.c_str());
  }
  fprintf(out, "overlay start    %u\n", (unsigned)facts.overlayStart);
  // Magic bytes outside printable ASCII appear as "?", so a damaged header sends no control
  // character to the terminal.
  fprintf(out, "header           magic \"%c%c\", PayloadSize %" PRIu64 ", DataEnd %" PRIu64 "\n",
          facts.magic[0] >= 0x20 && facts.magic[0] < 0x7F ? facts.magic[0] : '?',
          facts.magic[1] >= 0x20 && facts.magic[1] < 0x7F ? facts.magic[1] : '?', facts.payloadSize, facts.dataEnd);
  uint64_t payloadStart = (uint64_t)facts.overlayStart + kPackageHeaderSize;
  ArchiveInfo archive, runtime;
  // Kept apart from why, which the payload's read may overwrite before the runtime's reason is
  // printed.
  std::string runtimeWhy;
  // Starts where the signature search landed, not behind PayloadSize as VerifyPackage does, so the
  // runtime can be listed even if the header's size is wrong. When nothing was found, no read is
  // tried.
  bool runtimeRead = facts.runtimeFound && ReadPackageArchive(path, facts.runtimeStart, &runtime, &runtimeWhy) == 0;
  // The languages come before both archive tables, which is why the runtime archive is read ahead
  // of the payload.
  if (runtimeRead) PrintLanguages(out, path, runtime);
  if (ReadPackageArchive(path, payloadStart, &archive, &why) == 0)
    PrintArchive(out, "payload", archive);
  else
    fprintf(out, "payload archive  unreadable: %s\n", why.c_str());
  if (runtimeRead) {
    PrintArchive(out, "runtime", runtime);
    PrintWizardImages(out, path, runtime);
  } else
    fprintf(out, "runtime archive  %s\n", facts.runtimeFound ? ("unreadable: " + runtimeWhy).c_str() : "not found");
  uint64_t aligned = AlignUp(facts.dataEnd, kPackageAlignment);
  // Worked out from DataEnd alone, without a look at the bytes. DataEnd is unchecked here, so the
  // comparison gives 0 should rounding up a huge value wrap round.
  fprintf(out, "padding          %" PRIu64 " bytes\n", aligned >= facts.dataEnd ? aligned - facts.dataEnd : 0);
  if (facts.certificateOffset != 0 || facts.certificateSize != 0) {
    SignatureFacts signature;
    ReadPackageSignature(path, facts, &signature);
    // The description is extended step by step: the digest if known, then the reason if the result
    // is not intact, then any time stamp problem. A refusing result reads as changed, any other as
    // not checked.
    std::string state = DescribeSignature(signature);
    if (!signature.digest.empty()) state += ", " + signature.digest;
    if (signature.result != kSignatureIntact)
      state += SignatureResultRefuses(signature.result) ? ", changed since it was signed: " + signature.problem
                                                            : ", not checked: " + signature.problem;
    if (!signature.timeStampProblem.empty()) state += "; " + signature.timeStampProblem;
    fprintf(out, "signature        %s; certificate table at %u, %u bytes\n", state.c_str(),
            (unsigned)facts.certificateOffset, (unsigned)facts.certificateSize);
  } else
    fprintf(out, "signature        none\n");
  // A stale checksum is only reported and does not alter the result; VerifyPackage likewise makes
  // it a note, not a fault.
  fprintf(out, "checksum         0x%08X (%s)\n", (unsigned)facts.storedChecksum,
          facts.storedChecksum == facts.computedChecksum ? "the file's own" : "stale: the file's is different");
  return 0;
}

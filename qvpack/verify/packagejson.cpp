// packagejson.cpp: inspect's and verify's JSON, and verify's verdict record.
#include "verify/packagejson.h"

#include <algorithm>

#include "texts/jsonwriter.h"
#include "texts/languagecodes.h"
#include "texts/languagedata.h"
#include "verify/packagecheck.h"
#include "packageformat.h"
#include "verify/packagereader.h"
#include "verify/packagesignature.h"
#include "signatureresult.h"
#include "pe/stubresources.h"
#include "texts/textcodec.h"

static std::string JsonList(const std::vector<std::string> &items, const char *indent) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < items.size(); ++i)
    out += std::string(indent) + "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  return out + indent + "]";
}

// The signature as verify checked it: whether it is there and intact (else what is
// wrong), its digest, the signer, and the time stamp.
static std::string SignatureJson(const SignatureFacts &signature, const PackageFacts *facts) {
  std::string out = "{\"signed\": " + std::string(JsonBool(signature.present));
  if (!signature.present) return out + "}";
  bool intact = signature.result == kSignatureIntact;
  if (facts)
    out += ", \"offset\": " + JsonNumber(facts->certificateOffset) + ", \"size\": " + JsonNumber(facts->certificateSize);
  out += ", \"intact\": " + std::string(JsonBool(intact)) +
         ", \"problem\": " + (intact ? "null" : JsonString(signature.problem)) +
         ", \"digest\": " + (signature.digest.empty() ? "null" : JsonString(signature.digest)) +
         ", \"signer\": " + (signature.signerName.empty() ? "null" : JsonString(signature.signerName)) +
         ", \"organization\": " +
         (signature.signerOrganization.empty() ? "null" : JsonString(signature.signerOrganization)) +
         ", \"timestamped\": " + JsonBool(signature.timeStamped) +
         ", \"timestamp\": " + (signature.timeStamped ? JsonString(signature.timeStampTime) : "null") +
         ", \"timestamp_problem\": " +
         (signature.timeStampProblem.empty() ? "null" : JsonString(signature.timeStampProblem)) + "}";
  return out;
}

std::string FormatVerdictJson(const std::string &path, const PackageVerdict &verdict) {
  std::vector<std::string> reasons, notes;
  for (const std::string &fault : verdict.faults) reasons.push_back(JsonString(fault));
  for (const std::string &note : verdict.notes) notes.push_back(JsonString(note));
  return "{\n  \"package\": " + JsonString(path) + ",\n  \"verdict\": " +
         JsonString(verdict.sound ? "sound" : "unsound") + ",\n  \"summary\": " +
         (verdict.sound ? JsonString(DescribeVerdict(verdict)) : "null") + ",\n  \"reasons\": " +
         JsonList(reasons, "  ") + ",\n  \"notes\": " + JsonList(notes, "  ") + ",\n  \"signature\": " +
         SignatureJson(verdict.signature, nullptr) + "\n}\n";
}

static std::string Hex32(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%08X", (unsigned)value);
  return text;
}

static std::string ArchiveJson(const ArchiveInfo &archive) {
  std::vector<std::string> entries;
  for (const ArchiveEntryInfo &entry : archive.entries)
    entries.push_back("{\"name\": " + JsonString(entry.name) + ", \"folder\": " + JsonBool(entry.isFolder) +
                      ", \"size\": " + JsonNumber(entry.isFolder ? 0 : entry.size) +
                      ", \"crc\": " + (entry.hasCrc ? JsonString(Hex32(entry.crc)) : "null") + "}");
  return "{\"offset\": " + JsonNumber(archive.start) + ", \"size\": " + JsonNumber(archive.physicalSize) +
         ", \"blocks\": " + JsonNumber(archive.blocks) + ",\n    \"entries\": " + JsonList(entries, "    ") + "}";
}

static std::string OrNull(const std::u16string &text) { return text.empty() ? "null" : JsonString(text); }

// The languages of the runtime archive's qvlng.dat, and the texts set in each.
static void LanguagesJson(const std::string &path, const ArchiveInfo &runtime, std::string *languages,
                          std::string *texts) {
  *languages = "[]";
  *texts = "[]";
  for (size_t i = 0; i < runtime.entries.size(); ++i) {
    if (runtime.entries[i].isFolder || Utf16ToUtf8(runtime.entries[i].name) != "qvlng.dat") continue;
    if (runtime.entries[i].size > kCoreDataFileBytes) return;
    ByteBuffer bytes;
    std::string why;
    LanguageFile file;
    if (ExtractArchiveEntry(path, runtime, i, &bytes, &why) != 0 ||
        ParseLanguageFile(std::string(bytes.begin(), bytes.end()), &file, &why) != 0)
      return;
    std::vector<std::string> listed, set;
    for (const LanguageSection &section : file.sections) {
      const PackageLanguage *known = section.id >= 0 ? FindLanguageById((unsigned)section.id) : nullptr;
      listed.push_back("{\"name\": " + JsonString(section.name) + ", \"id\": " +
                       (section.id >= 0 ? std::to_string(section.id) : "null") +
                       ", \"code\": " + (known ? JsonString(known->code) : "null") + "}");
      for (const LanguageText &entry : ListSetTexts(section))
        set.push_back("{\"language\": " + JsonString(section.name) + ", \"key\": " + JsonString(entry.key) +
                      ", \"text\": " + JsonString(entry.text) + "}");
    }
    *languages = JsonList(listed, "  ");
    *texts = JsonList(set, "  ");
    return;
  }
}

int InspectPackageJson(const std::string &path, std::string *json, std::string *message) {
  PackageFacts facts;
  if (ReadPackageFacts(path, &facts, message) != 0) return 1;
  StubFacts stub;
  std::string why;
  bool resources = ReadStubFacts(facts.image, &stub, &why) == 0;
  std::string out = "{\n  \"package\": " + JsonString(path) + ",\n  \"size\": " + JsonNumber(facts.fileLength) + ",\n";
  if (resources) {
    std::u16string launch = stub.strings[kStringLaunchTarget];
    out += "  \"title\": " + OrNull(stub.strings[kStringTitle]) + ",\n  \"version\": " +
           OrNull(stub.strings[kStringVersion]) + ",\n  \"maker\": " + OrNull(stub.maker) +
           ",\n  \"destination\": " + OrNull(stub.strings[kStringDestinationFolder]) +
           ",\n  \"launch\": {\"target\": " + (launch == u"|" ? "null" : OrNull(launch)) +
           ", \"arguments\": " + OrNull(stub.strings[kStringLaunchArguments]) +
           ", \"silent_arguments\": " + OrNull(stub.strings[kStringSilentLaunchArguments]) +
           ", \"wait\": " + JsonBool(stub.strings[kStringWait] == u"1") +
           ", \"temporary\": " + JsonBool(stub.strings[kStringTemporary] == u"1") + "},\n  \"elevation\": " +
           (stub.executionLevel.empty() ? "null" : JsonString(stub.executionLevel)) + ",\n";
  } else {
    out += "  \"resources_unreadable\": " + JsonString(why) + ",\n";
  }
  SignatureFacts signature;
  ReadPackageSignature(path, facts, &signature);
  out += "  \"signature\": " + SignatureJson(signature, &facts) + ",\n";
  ArchiveInfo payload, runtime;
  std::string runtimeWhy;
  bool runtimeRead = facts.runtimeFound && ReadPackageArchive(path, facts.runtimeStart, &runtime, &runtimeWhy) == 0;
  std::string languages = "[]", texts = "[]";
  if (runtimeRead) LanguagesJson(path, runtime, &languages, &texts);
  out += "  \"languages\": " + languages + ",\n  \"texts\": " + texts + ",\n";
  uint64_t payloadStart = (uint64_t)facts.overlayStart + kPackageHeaderSize;
  out += "  \"payload\": " +
         (ReadPackageArchive(path, payloadStart, &payload, &why) == 0 ? ArchiveJson(payload) : "null") + ",\n";
  out += "  \"runtime\": " + (runtimeRead ? ArchiveJson(runtime) : "null") + ",\n";
  out += "  \"checksum_current\": " + std::string(JsonBool(facts.storedChecksum == facts.computedChecksum)) + "\n}\n";
  *json = out;
  return 0;
}

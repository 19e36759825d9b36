// packagesignature.cpp: the package's Authenticode signature read and checked with
// OpenSSL's libcrypto; every structure is decoded by the library (PKCS#7, the content's
// sequence, its DigestInfo, the time stamp's TSTInfo).
//
// What refuses the package is said in the stub's terms (signatureresult.h), so that
// verify and the stub decide by one rule: a file or a signature that changed, never a
// certificate this machine does not trust.
#include "verify/packagesignature.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include "packageformat.h"
#include "signatureresult.h"

// Checks the signature embedded in a package and records the outcome in a SignatureFacts.
// ReadPackageSignature bounds and loads the certificate table from the offsets in PackageFacts,
// then passes the DER bytes to CheckSignedData, which first ties the file to the signed content by
// digest and then ties that content to the signer by signature. A refusal goes through Judge,
// while trouble with a time stamp only lands in timeStampProblem and leaves the result alone.
// Failure texts come from libcrypto's error queue, which is therefore cleared before each
// verification. DescribeSignature turns the collected facts into one readable line.
enum {
  kWinCertificateHeader = 8, // dwLength, wRevision, wCertificateType
  kWinCertRevision2 = 0x0200,
  kWinCertTypePkcsSignedData = 0x0002,
  // 16 MiB, an upper bound on the buffer allocated from a size that the file itself states.
  kMaxCertificateTable = 16 << 20,
  kAsn1Error = 0x80093100, // CRYPT_E_ASN1_ERROR
  kBadAlgorithm = 0x80090008 // NTE_BAD_ALGID: a digest nobody here can compute; not about the bytes
};

static const char kSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
static const char kRfc3161TimeStamp[] = "1.3.6.1.4.1.311.3.3.1";
static const char kCounterSignature[] = "1.2.840.113549.1.9.6";

// The release function is a template argument, so the deleter carries no state and each typedef
// below binds one libcrypto type to its own free function.
template <typename T, void (*Free)(T *)> struct Freeing {
  void operator()(T *p) const { Free(p); }
};
typedef std::unique_ptr<PKCS7, Freeing<PKCS7, PKCS7_free>> Pkcs7Pointer;
typedef std::unique_ptr<X509_SIG, Freeing<X509_SIG, X509_SIG_free>> DigestInfoPointer;
typedef std::unique_ptr<ASN1_OBJECT, Freeing<ASN1_OBJECT, ASN1_OBJECT_free>> ObjectPointer;
typedef std::unique_ptr<BIO, Freeing<BIO, BIO_free_all>> BioPointer;
typedef std::unique_ptr<EVP_MD_CTX, Freeing<EVP_MD_CTX, EVP_MD_CTX_free>> DigestPointer;
typedef std::unique_ptr<TS_TST_INFO, Freeing<TS_TST_INFO, TS_TST_INFO_free>> TstInfoPointer;

// The stack owns its elements here, so both go together. A pointer taken from the sequence, such
// as the DigestInfo element, is valid only while its SequencePointer lives.
static void FreeSequence(ASN1_SEQUENCE_ANY *sequence) { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }
typedef std::unique_ptr<ASN1_SEQUENCE_ANY, Freeing<ASN1_SEQUENCE_ANY, FreeSequence>> SequencePointer;
// Frees the stack alone. Releasing its elements as well would free the certificates a second time
// when the PKCS7 is destroyed.
static void FreeCertificateList(STACK_OF(X509) * list) { sk_X509_free(list); } // the certificates are p7's
typedef std::unique_ptr<STACK_OF(X509), Freeing<STACK_OF(X509), FreeCertificateList>> CertificateListPointer;

// Returns void so that a checker can record its verdict and leave in one statement, "return
// Judge(...)".
static void Judge(SignatureFacts *signature, uint32_t result, const std::string &problem) {
  signature->result = result;
  signature->problem = problem;
}

static bool HasObject(const ASN1_OBJECT *object, const char *oid) {
  // The 1 makes OBJ_txt2obj accept the dotted form only, not names. A null object or a failed
  // conversion compares as no match.
  ObjectPointer wanted(OBJ_txt2obj(oid, 1));
  return object != nullptr && wanted && OBJ_cmp(object, wanted.get()) == 0;
}

// The reason of libcrypto's last error, for a line a person reads.
static std::string LastErrorText() {
  // Peeking leaves the entry in the queue, so an older error would still be reported after a later
  // call that queued none.
  unsigned long error = ERR_peek_last_error();
  const char *reason = error ? ERR_reason_error_string(error) : nullptr;
  return reason ? reason : "no reason given";
}

// Digests the file in front of offset end with the CheckSum field (4 bytes at checksum)
// and the certificate table's directory entry (8 bytes at entry) left out.
static int DigestFile(const std::string &path, const EVP_MD *md, uint64_t checksum, uint64_t entry, uint64_t end,
                      std::vector<uint8_t> *digest, std::string *problem) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *problem = std::string("cannot read the file: ") + strerror(errno);
    return 1;
  }
  DigestPointer context(EVP_MD_CTX_new());
  int failed = !context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1;
  // Half-open ranges in file offsets. Signing itself changes both fields, the directory entry to
  // point at the new table and the checksum afterwards, so a digest that included them could not
  // match.
  const uint64_t skipped[2][2] = {{checksum, checksum + 4}, {entry, entry + 8}};
  std::vector<uint8_t> buffer(1 << 20);
  for (uint64_t position = 0; !failed && position < end;) {
    size_t want = (size_t)std::min<uint64_t>(buffer.size(), end - position);
    ssize_t got = pread(fd, buffer.data(), want, (off_t)position);
    // A read of 0 means the file ends before the expected end. That counts as a failure, since a
    // digest over fewer bytes would be misleading.
    if (got <= 0) {
      *problem = "cannot read the file";
      failed = 1;
      break;
    }
    // Cuts the chunk into runs that lie wholly inside or wholly outside a skipped range. With
    // checksum 300, entry 400 and end 1000, it hashes 0-300, skips 4 bytes, hashes 304-400, skips
    // 8 and hashes 408-1000. Working in file offsets keeps this right when a field straddles two
    // reads.
    for (size_t i = 0; i < (size_t)got;) {
      uint64_t at = position + i;
      size_t run = (size_t)got - i;
      bool skip = false;
      for (const auto &range : skipped) {
        if (at >= range[0] && at < range[1]) {
          run = (size_t)std::min<uint64_t>(run, range[1] - at);
          skip = true;
        } else if (at < range[0]) {
          run = (size_t)std::min<uint64_t>(run, range[0] - at);
        }
      }
      if (!skip && EVP_DigestUpdate(context.get(), buffer.data() + i, run) != 1) failed = 1;
      i += run;
    }
    // Advances by what was read, not what was asked for, so short reads are continued.
    position += (uint64_t)got;
  }
  close(fd);
  unsigned int size = 0;
  // Makes room for the largest digest, then trims to the real size, for example 32 bytes for
  // SHA-256. After a failure size is still 0 and the digest comes back empty.
  digest->assign(EVP_MAX_MD_SIZE, 0);
  if (!failed && EVP_DigestFinal_ex(context.get(), digest->data(), &size) != 1) failed = 1;
  digest->resize(size);
  // A problem already set by the read loop is kept; only libcrypto failures get this text.
  if (failed && problem->empty()) *problem = "cannot compute the file's digest: " + LastErrorText();
  return failed;
}

static std::string FormatTime(const ASN1_TIME *time) {
  struct tm parts = {};
  char text[32];
  // The null test matters: ASN1_TIME_to_tm converts the current time when given null, which would
  // then pass for the stamp's time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1 ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
    return "";
  return text;
}

// An RFC 3161 time stamp: a signed TSTInfo whose message imprint is the digest of the
// signer's signature value.
static void CheckTimeStamp(const ASN1_TYPE *value, const PKCS7_SIGNER_INFO *signer, SignatureFacts *signature) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
    signature->timeStampProblem = "its time stamp is no sequence";
    return;
  }
  // The d2i functions advance the pointer they are given, so they get a local copy. A sequence
  // held in an ASN1_TYPE keeps its own tag and length, which is what lets it be parsed again as a
  // PKCS#7.
  const unsigned char *bytes = value->value.sequence->data;
  Pkcs7Pointer token(d2i_PKCS7(nullptr, &bytes, value->value.sequence->length));
  if (!token || !PKCS7_type_is_signed(token.get())) {
    signature->timeStampProblem = "its time stamp cannot be decoded";
    return;
  }
  ERR_clear_error();
  // PKCS7_NOVERIFY skips only the check of the certificate chain; the signature over the embedded
  // TSTInfo is still verified.
  if (PKCS7_verify(token.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) != 1) {
    signature->timeStampProblem = "the time-stamping service's signature does not check (" + LastErrorText() + ")";
    return;
  }
  TstInfoPointer info(PKCS7_to_TS_TST_INFO(token.get()));
  if (!info) {
    signature->timeStampProblem = "its time stamp holds no TSTInfo";
    return;
  }
  TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const ASN1_OBJECT *algorithm = nullptr;
  X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
  const EVP_MD *md = algorithm ? EVP_get_digestbyobj(algorithm) : nullptr;
  const ASN1_OCTET_STRING *stamped = TS_MSG_IMPRINT_get_msg(imprint);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Hashes the signer's signature value with the algorithm the stamp names. This is what binds the
  // stamp to this signature and not to another one.
  if (md == nullptr || EVP_Digest(signer->enc_digest->data, (size_t)signer->enc_digest->length, digest, &size, md,
                                  nullptr) != 1) {
    signature->timeStampProblem = "its time stamp's digest algorithm is unknown here";
    return;
  }
  // Lengths are compared first so that memcmp stays within both buffers.
  if (stamped == nullptr || (unsigned int)stamped->length != size || memcmp(stamped->data, digest, size) != 0) {
    signature->timeStampProblem = "its time stamp is for another signature";
    return;
  }
  signature->timeStamped = true;
  signature->timeStampTime = FormatTime(TS_TST_INFO_get_time(info.get()));
}

// Fills in the names for display only and takes the first signer. It runs before the digest and
// signature checks, so a package that is refused later can still be described by its signer.
static void ReadSigner(PKCS7 *p7, SignatureFacts *signature) {
  CertificateListPointer signers(PKCS7_get0_signers(p7, nullptr, 0));
  ERR_clear_error(); // a missing signer is judged by PKCS7_verify below
  if (!signers || sk_X509_num(signers.get()) < 1) return;
  X509_NAME *subject = X509_get_subject_name(sk_X509_value(signers.get(), 0));
  char text[256];
  // The call returns -1 when the subject lacks the field, so the string stays empty, which
  // DescribeSignature tests for.
  if (X509_NAME_get_text_by_NID(subject, NID_commonName, text, sizeof text) > 0) signature->signerName = text;
  if (X509_NAME_get_text_by_NID(subject, NID_organizationName, text, sizeof text) > 0)
    signature->signerOrganization = text;
}

// The PKCS#7 SignedData in the certificate table: its Authenticode content against the
// file, then the signer's signature over that content.
static void CheckSignedData(const std::string &path, const PackageFacts &facts, const std::vector<uint8_t> &der,
                            SignatureFacts *signature) {
  const unsigned char *bytes = der.data();
  Pkcs7Pointer p7(d2i_PKCS7(nullptr, &bytes, (long)der.size()));
  if (!p7) return Judge(signature, kAsn1Error, "the signature cannot be decoded (" + LastErrorText() + ")");
  if (!PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr)
    return Judge(signature, kSignatureNone, "the certificate table holds no signed data");
  PKCS7 *contents = p7->d.sign->contents;
  // libcrypto has no built-in PKCS#7 content type for this object, so the content arrives as a
  // generic ASN1_TYPE in d.other and its type must be checked before the sequence is used.
  if (!HasObject(contents->type, kSpcIndirectData) || contents->d.other == nullptr ||
      contents->d.other->type != V_ASN1_SEQUENCE)
    return Judge(signature, kSignatureNone, "the signed data is no Authenticode content (SpcIndirectDataContent)");
  ReadSigner(p7.get(), signature);

  // SpcIndirectDataContent: the kind of file, then the DigestInfo of this one.
  const ASN1_STRING *content = contents->d.other->value.sequence;
  bytes = content->data;
  SequencePointer sequence(d2i_ASN1_SEQUENCE_ANY(nullptr, &bytes, content->length));
  const ASN1_TYPE *digestInfo = sequence && sk_ASN1_TYPE_num(sequence.get()) >= 2
                                    ? sk_ASN1_TYPE_value(sequence.get(), 1) : nullptr;
  if (digestInfo == nullptr || digestInfo->type != V_ASN1_SEQUENCE)
    return Judge(signature, kAsn1Error, "the Authenticode content cannot be decoded");
  bytes = digestInfo->value.sequence->data;
  // X509_SIG has the same layout as a DigestInfo, an algorithm identifier followed by an octet
  // string, so its decoder serves here.
  DigestInfoPointer info(d2i_X509_SIG(nullptr, &bytes, digestInfo->value.sequence->length));
  if (!info) return Judge(signature, kAsn1Error, "the Authenticode content's digest cannot be decoded");
  const X509_ALGOR *algorithm = nullptr;
  const ASN1_OCTET_STRING *signedDigest = nullptr;
  X509_SIG_get0(info.get(), &algorithm, &signedDigest);
  const ASN1_OBJECT *algorithmObject = nullptr;
  X509_ALGOR_get0(&algorithmObject, nullptr, nullptr, algorithm);
  const EVP_MD *md = algorithmObject ? EVP_get_digestbyobj(algorithmObject) : nullptr;
  if (md == nullptr) return Judge(signature, kBadAlgorithm, "its digest algorithm is unknown here: not checked");
  signature->digest = EVP_MD_get0_name(md);

  std::vector<uint8_t> digest;
  std::string problem;
  // The certificate table's offset is the end of the digested range, because a signature cannot
  // cover its own bytes.
  if (DigestFile(path, md, facts.checksumOffset, facts.certificateEntryOffset, facts.certificateOffset, &digest,
                 &problem) != 0)
    return Judge(signature, kBadAlgorithm, problem);
  if (digest.size() != (size_t)signedDigest->length || memcmp(digest.data(), signedDigest->data, digest.size()) != 0)
    return Judge(signature, kSignatureBadDigest,
                 "the file is not the one that was signed: its " + signature->digest +
                     " digest differs from the signature's");

  // The signed attributes' message digest is over the content's value, without its own
  // tag and length (Authenticode's rule); libcrypto checks it and the signature.
  bytes = content->data;
  long valueLength = 0;
  int tag = 0, objectClass = 0;
  // Moves bytes past the tag and length and sets valueLength to what follows; bit 0x80 of the
  // return value signals an error. A content of 78 bytes starting 30 4C leaves a value of 76
  // bytes.
  if (ASN1_get_object(&bytes, &valueLength, &tag, &objectClass, content->length) & 0x80)
    return Judge(signature, kAsn1Error, "the Authenticode content cannot be decoded");
  // The memory BIO reads the bytes in place, so p7, which owns them, must outlive it; being
  // declared earlier, p7 is destroyed later.
  BioPointer signedContent(BIO_new_mem_buf(bytes, (int)valueLength));
  // The reason read after a failure must come from this verification, not from an earlier decoding
  // step.
  ERR_clear_error();
  if (!signedContent ||
      PKCS7_verify(p7.get(), nullptr, nullptr, signedContent.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    unsigned long error = ERR_peek_last_error();
    // Reason codes are unique only within one library, so a code from elsewhere becomes 0 and
    // falls through to the general message.
    int reason = ERR_GET_LIB(error) == ERR_LIB_PKCS7 ? ERR_GET_REASON(error) : 0;
    if (reason == PKCS7_R_SIGNER_CERTIFICATE_NOT_FOUND)
      return Judge(signature, kSignatureNoSignerCert, "the signer's certificate is not in the signature");
    if (reason == PKCS7_R_NO_SIGNATURES_ON_DATA)
      return Judge(signature, kSignatureNone, "the signed data has no signer");
    if (reason == PKCS7_R_DIGEST_FAILURE)
      return Judge(signature, kSignatureCertSignature,
                   "the signed attributes' message digest does not match the Authenticode content");
    if (reason == PKCS7_R_SIGNATURE_FAILURE)
      return Judge(signature, kSignatureBadSignature, "the signer's signature over the signed attributes does not check");
    return Judge(signature, kSignatureCertSignature, "the signer's signature does not check (" + LastErrorText() + ")");
  }

  PKCS7_SIGNER_INFO *signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  // Time stamps sit among the unauthenticated attributes because they are made over the finished
  // signature. With no such attributes the count is -1 for a null stack and the loop does not run.
  for (int i = 0; signer != nullptr && i < sk_X509_ATTRIBUTE_num(signer->unauth_attr); ++i) {
    X509_ATTRIBUTE *attribute = sk_X509_ATTRIBUTE_value(signer->unauth_attr, i);
    const ASN1_OBJECT *kind = X509_ATTRIBUTE_get0_object(attribute);
    if (HasObject(kind, kRfc3161TimeStamp))
      CheckTimeStamp(X509_ATTRIBUTE_get0_type(attribute, 0), signer, signature);
    else if (HasObject(kind, kCounterSignature))
      signature->timeStampProblem = "its time stamp is an Authenticode counter-signature, which verify does not check";
  }
  // One good stamp is enough: problems noted for other attributes are dropped, whatever their
  // order.
  if (signature->timeStamped) signature->timeStampProblem.clear();
}

void ReadPackageSignature(const std::string &path, const PackageFacts &facts, SignatureFacts *signature) {
  *signature = SignatureFacts();
  // Starts as intact, so an unsigned package ends with present false and no fault; a failed check
  // overwrites the result.
  signature->result = kSignatureIntact;
  signature->present = facts.certificateSize != 0;
  if (!signature->present) return;
  // Widened before adding: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010, where a 32-bit sum
  // would wrap to 0x10 and pass the bounds test.
  uint64_t end = (uint64_t)facts.certificateOffset + facts.certificateSize;
  // The minimum of 8 bytes also guarantees that the header reads at offsets 0, 4 and 6 stay inside
  // the table.
  if (facts.certificateSize < kWinCertificateHeader || end > facts.fileLength ||
      facts.certificateSize > kMaxCertificateTable)
    return Judge(signature, kSignatureNone, "the certificate table the headers name does not lie in the file");
  std::vector<uint8_t> table(facts.certificateSize);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? pread(fd, table.data(), table.size(), facts.certificateOffset) : -1;
  if (fd >= 0) close(fd);
  if (got != (ssize_t)table.size()) return Judge(signature, kSignatureNone, "cannot read the certificate table");
  // The first WIN_CERTIFICATE is the signature the system checks.
  uint32_t length = ReadLe32(table.data());
  if (length < kWinCertificateHeader || length > table.size() || ReadLe16(table.data() + 4) != kWinCertRevision2 ||
      ReadLe16(table.data() + 6) != kWinCertTypePkcsSignedData)
    return Judge(signature, kSignatureNone, "the certificate table holds no Authenticode signature");
  // dwLength counts its own 8-byte header, so a length of 1000 in a table of 1008 bytes gives 992
  // bytes of DER.
  std::vector<uint8_t> der(table.begin() + kWinCertificateHeader, table.begin() + length);
  CheckSignedData(path, facts, der, signature);
}

// Says who signed and when; whether the signature checks is told by result and problem.
std::string DescribeSignature(const SignatureFacts &signature) {
  if (!signature.present) return "unsigned";
  std::string text = signature.timeStamped ? "signed and time-stamped" : "signed";
  if (!signature.signerName.empty() || !signature.signerOrganization.empty()) {
    // The organization stands in for a missing name and is added only when it differs: name A and
    // organization B give by "A" of "B", while equal values appear once.
    text += " by \"" + (signature.signerName.empty() ? signature.signerOrganization : signature.signerName) + "\"";
    if (!signature.signerName.empty() && !signature.signerOrganization.empty() &&
        signature.signerOrganization != signature.signerName)
      text += " of \"" + signature.signerOrganization + "\"";
  }
  if (signature.timeStamped && !signature.timeStampTime.empty()) text += " at " + signature.timeStampTime;
  return text;
}

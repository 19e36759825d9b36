// signatureresult.h: which results of a signature check say that a signed package has
// changed since it was signed: the rule the stub refuses a package by, and the one
// qvpack verify judges its own findings with.
#pragma once

#include <stdint.h>

// Results in the terms of WinVerifyTrust, which the stub asks. qvpack verify names what
// it finds by the same values, so that both sides decide with one rule.
enum : uint32_t {
  kSignatureIntact = 0,
  kSignatureBadDigest = 0x80096010,      // TRUST_E_BAD_DIGEST: the file is not the one that was signed
  kSignatureNone = 0x800B0100,           // TRUST_E_NOSIGNATURE: the headers name a table, it holds no signature
  kSignatureCertSignature = 0x80096004,  // TRUST_E_CERT_SIGNATURE: a signature within the table does not check
  kSignatureNoSignerCert = 0x80096002,   // TRUST_E_NO_SIGNER_CERT: the signer's certificate is gone from it
  kSignatureBadSignature = 0x80090006,   // NTE_BAD_SIGNATURE
  kSignatureAsn1First = 0x80093100,      // CRYPT_E_ASN1_ERROR...: the signature cannot be decoded
  kSignatureAsn1Last = 0x800931FF,
  kSignatureUntrustedRoot = 0x800B0109,  // CERT_E_UNTRUSTEDROOT: about trust, not about the bytes
  kSignatureExpired = 0x800B0101         // CERT_E_EXPIRED: about trust, not about the bytes
};

// True when a result says that the file, or the signature in it, is no longer what was
// signed. Results about trust (an author certificate that this machine does not trust,
// an expired one, a policy) and failures to check at all say nothing about the bytes:
// false.
bool SignatureResultSaysChanged(uint32_t result);

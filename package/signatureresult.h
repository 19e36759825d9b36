// signatureresult.h: which results of a signature check let a signed package run: the
// rule the stub refuses a package by, and the one qvpack verify judges its own findings
// with.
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
  // Intact, but trust in the signer is not established: these let the package run.
  kSignatureUntrustedRoot = 0x800B0109,  // CERT_E_UNTRUSTEDROOT: self-signed, or a root this machine lacks
  kSignatureUntrustedTestRoot = 0x800B010D, // CERT_E_UNTRUSTEDTESTROOT
  kSignatureChaining = 0x800B010A,       // CERT_E_CHAINING: the chain ends before a root
  kSignatureExpired = 0x800B0101,        // CERT_E_EXPIRED: expired or not yet valid
  kSignatureRevocationFailure = 0x800B010E, // CERT_E_REVOCATION_FAILURE: revocation could not be checked
  kSignatureNoRevocationCheck = 0x80092012, // CRYPT_E_NO_REVOCATION_CHECK
  kSignatureRevocationOffline = 0x80092013  // CRYPT_E_REVOCATION_OFFLINE: no network to ask
};

// True when a result refuses the package: every result but success and those that say
// the bytes are intact and only trust in the signer was not established (an untrusted or
// test root, an incomplete chain, an expired certificate, revocation that could not be
// checked). Explicit distrust, a certificate not meant for code, a provider or algorithm
// this system lacks, and any answer no table here names refuse it: the check fails
// closed.
bool SignatureResultRefuses(uint32_t result);

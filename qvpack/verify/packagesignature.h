// packagesignature.h: the Authenticode signature of a package, checked as the stub's
// look at itself checks it: the file's digest against the signed one, and the signer's
// signature over it. Whether the signer is trusted is no part of it.
#pragma once

#include <stdint.h>

#include <string>

#include "verify/packagereader.h"

struct SignatureFacts {
  bool present;        // the headers name a certificate table
  uint32_t result;     // in the terms of signatureresult.h: kSignatureIntact, or what is wrong
  std::string problem; // what is wrong, in words, when result is not kSignatureIntact
  std::string digest;  // the digest algorithm the signature names ("SHA256")
  std::string signerName;         // the signer certificate's subject CN
  std::string signerOrganization; // and O, either may be empty
  bool timeStamped;               // an RFC 3161 time stamp whose token checks
  std::string timeStampTime;      // its time, "YYYY-MM-DD HH:MM:SS UTC"
  std::string timeStampProblem;   // a time stamp that is there but does not check
};

// Reads the certificate table that facts name and checks the signature in it with
// libcrypto: the WIN_CERTIFICATE record, the PKCS#7 SignedData and its Authenticode
// content, the file's digest (all of the file in front of the table but for the
// CheckSum field and the table's directory entry) against the content's, and the
// signer's signature (the signed attributes' message digest over the content, the
// signature over the signed attributes), with the signer certificate found in the
// signature. The chain is not followed: the stub accepts a root it does not know. An
// unsigned package gives present false and kSignatureIntact.
void ReadPackageSignature(const std::string &packagePath, const PackageFacts &facts, SignatureFacts *signature);

// "signed", "signed and time-stamped", with the signer: `signed by "CN" of "O"`.
std::string DescribeSignature(const SignatureFacts &signature);

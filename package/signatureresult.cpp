// signatureresult.cpp: the results that refuse a signed package.
//
// This guards against damage, not against an attacker: whoever can change the package
// can as well strip its signature, and an unsigned package runs. So only results that
// say the signed bytes changed refuse it; whether the author is trusted is the system's
// question (SmartScreen, the zone check), never the stub's.
#include "signatureresult.h"

// What says the bytes changed: the file's digest, the signature's own checks, or a
// certificate table in which the system finds no signature.
static const uint32_t kChangedResults[] = {kSignatureBadDigest, kSignatureNone, kSignatureCertSignature,
                                           kSignatureNoSignerCert, kSignatureBadSignature};

bool SignatureResultSaysChanged(uint32_t result) {
  if (result >= kSignatureAsn1First && result <= kSignatureAsn1Last) return true;
  for (uint32_t changed : kChangedResults)
    if (result == changed) return true;
  return false;
}

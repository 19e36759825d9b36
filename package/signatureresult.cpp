// signatureresult.cpp: the results that let a signed package run.
//
// This guards against damage, not against an attacker: whoever can change the package
// can as well strip its signature, and an unsigned package runs. Whether the author is
// trusted is the system's question (SmartScreen, the zone check), never the stub's: a
// self-signed or expired certificate runs as an unsigned package would. But only an
// answer that says the signed bytes are intact lets the package run.
#include "signatureresult.h"

static const uint32_t kIntactResults[] = {kSignatureIntact,           kSignatureUntrustedRoot,
                                          kSignatureUntrustedTestRoot, kSignatureChaining,
                                          kSignatureExpired,           kSignatureRevocationFailure,
                                          kSignatureNoRevocationCheck, kSignatureRevocationOffline};

bool SignatureResultRefuses(uint32_t result) {
  for (uint32_t intact : kIntactResults)
    if (result == intact) return false;
  return true;
}

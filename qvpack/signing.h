// signing.h: signs a finished package with osslsigncode (Authenticode, SHA-256).
#pragma once

#include <stdint.h>

#include <string>

struct SigningRequest {
  std::string pkcs12Path;      // a PKCS#12 file, or
  std::string certificatePath; // a PEM certificate (chain) and
  std::string keyPath;         // its PEM private key
  std::string description;     // the signed description (-n): the package title
  bool hasTime;                // sign with this time (SOURCE_DATE_EPOCH) instead of now
  int64_t time;
};

// The environment variable that holds the key's password, if it has one.
extern const char kSigningPasswordVariable[]; // "QVPACK_SIGN_PASSWORD"

// Checks that the signing files exist and osslsigncode is installed, before anything is
// written. Returns 0 or fills *message.
int CheckSigningRequest(const SigningRequest &request, std::string *message);

// Signs unsignedPath into signedPath. osslsigncode appends the certificate table to the
// file (already padded to a multiple of 8), points the certificate directory entry at it
// and recomputes the checksum. The password reaches osslsigncode through a pipe that only
// it holds (-readpass /dev/fd/N): never on a command line, never in a file, never printed.
// Returns 0 or fills *message (signedPath is then removed).
int SignPackage(const std::string &unsignedPath, const std::string &signedPath, const SigningRequest &request,
                std::string *message);

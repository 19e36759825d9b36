// signing.h: signs a finished package with osslsigncode (Authenticode, SHA-256), with an
// RFC 3161 time stamp when asked.
#pragma once

#include <stdint.h>

#include <string>

#include "host/progress.h"

struct SigningRequest {
  std::string pkcs12Path;      // a PKCS#12 file, or
  std::string certificatePath; // a PEM certificate (chain) and
  std::string keyPath;         // its PEM private key
  std::string description;     // the signed description (-n): the package title
  bool hasTime;                // sign with this time (SOURCE_DATE_EPOCH) instead of now
  int64_t time;
  std::string timestampUrl;    // an RFC 3161 time-stamping service (-ts); empty: none
  int timestampWaitSeconds;    // how long osslsigncode may take with it; 0: the default
};

// The environment variable that holds the key's password, if it has one.
extern const char kSigningPasswordVariable[]; // "QVPACK_SIGN_PASSWORD"
// The environment variable that, set to anything but "" or "0", adds osslsigncode's own
// output to a failure qvpack has explained in one line.
extern const char kVerboseVariable[]; // "QVPACK_VERBOSE"

// Checks that the signing files exist and osslsigncode is installed, before anything is
// written. Returns 0 or fills *message.
int CheckSigningRequest(const SigningRequest &request, std::string *message);

// Whether url names a service by http:// or https:// (the scheme in any letter case), with
// a host, in printable ASCII without blanks.
bool IsTimestampUrl(const std::string &url);

// The time osslsigncode gets to sign a package of fileBytes with a time stamp: it cannot
// be told how long to wait for the service, and a service that takes the connection and
// never answers would hold the build for ever. 60 s, and 1 s more for every 32 MiB it
// hashes (3 minutes for 4 GiB, where it needs seconds here).
int DefaultTimestampWaitSeconds(uint64_t fileBytes);

// One line that says what osslsigncode's output (a failed run) tells: a wrong or missing
// password, a key that does not belong to the certificate, a file that is no key, no
// certificate or no PKCS#12 file, a time-stamping service that cannot be reached or gives
// no time stamp. hasPassword: QVPACK_SIGN_PASSWORD was set. Empty when the output is
// nothing known.
std::string ExplainSigningFailure(const std::string &output, const SigningRequest &request, bool hasPassword);

// Signs unsignedPath into signedPath. osslsigncode appends the certificate table to the
// file (already padded to a multiple of 8), points the certificate directory entry at it
// and recomputes the checksum. The password reaches osslsigncode through a pipe that only
// it holds (-readpass /dev/fd/N): never on a command line, never in a file, never printed.
// progress (may be null) shows the step. Returns 0 or fills *message (signedPath is then
// removed).
int SignPackage(const std::string &unsignedPath, const std::string &signedPath, const SigningRequest &request,
                std::string *message, ProgressLine *progress = nullptr);

// signing.cpp: osslsigncode with the password handed over through a pipe, and what its
// failures mean, in one line.
#include "signing/signing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/childprocess.h"

const char kSigningPasswordVariable[] = "QVPACK_SIGN_PASSWORD";
const char kVerboseVariable[] = "QVPACK_VERBOSE";
static const char kSigningProgram[] = "osslsigncode";
// A pipe takes this much without a reader; no password comes near it.
enum { kMaxPasswordBytes = 4096 };

namespace fs = std::filesystem;

int CheckSigningRequest(const SigningRequest &request, std::string *message) {
  const std::string *files[] = {&request.pkcs12Path, &request.certificatePath, &request.keyPath};
  std::error_code error;
  for (const std::string *file : files)
    if (!file->empty() && !fs::is_regular_file(*file, error)) {
      *message = *file + ": the signing file is missing or not a file";
      return 1;
    }
  const char *password = getenv(kSigningPasswordVariable);
  if (password && strlen(password) > kMaxPasswordBytes) {
    *message = std::string(kSigningPasswordVariable) + " is longer than 4096 bytes";
    return 1;
  }
  if (!IsOnPath(kSigningProgram)) {
    *message = "cannot sign: osslsigncode is not installed (apt-get install osslsigncode)";
    return 1;
  }
  return 0;
}

bool IsTimestampUrl(const std::string &url) {
  size_t host = 0;
  for (const char *scheme : {"http://", "https://"}) {
    size_t length = strlen(scheme);
    if (url.size() > length && strncasecmp(url.c_str(), scheme, length) == 0) host = length;
  }
  if (host == 0 || url[host] == '/' || url[host] == ':' || url[host] == '?' || url[host] == '#') return false;
  for (char c : url)
    if (c <= ' ' || c > '~') return false;
  return true;
}

int DefaultTimestampWaitSeconds(uint64_t fileBytes) {
  return 60 + (int)(fileBytes >> 25);
}

static bool Holds(const std::string &text, const char *part) {
  return text.find(part) != std::string::npos;
}

// The number after "code=" in OpenSSL's "received error ... code=500", or "".
static std::string HttpStatus(const std::string &output) {
  size_t at = output.find("code=");
  if (at == std::string::npos) return "";
  size_t end = at + 5;
  while (end < output.size() && output[end] >= '0' && output[end] <= '9') ++end;
  return output.substr(at + 5, end - at - 5);
}

// The key's password is the one in the environment, or the key needs one that is not
// there.
static std::string PasswordProblem(const std::string &file, bool hasPassword) {
  if (hasPassword)
    return file + ": the password in " + kSigningPasswordVariable + " does not open it: give the key's password";
  return file + ": the key has a password: put it in " + kSigningPasswordVariable;
}

// osslsigncode says what it was doing in lines of its own and adds OpenSSL's error queue,
// whose reason texts ("mac verify failure", "bad decrypt", "key values mismatch") OpenSSL
// keeps from version to version; both are read, so that a change of wording in one
// still finds the other, and anything else keeps osslsigncode's whole output.
std::string ExplainSigningFailure(const std::string &output, const SigningRequest &request, bool hasPassword) {
  if (!request.pkcs12Path.empty() && (Holds(output, "mac verify failure") || Holds(output, "Wrong password?")))
    return PasswordProblem(request.pkcs12Path, hasPassword);
  if (!request.pkcs12Path.empty() && Holds(output, "Failed to extract PKCS#12 data"))
    return request.pkcs12Path + ": not a PKCS#12 file (.p12, .pfx): give the certificate and key as one, or use "
                                "--sign-cert and --sign-key";
  if (request.pkcs12Path.empty() && Holds(output, "Failed to decode private key file")) {
    if (Holds(output, "bad decrypt") || Holds(output, "maybe wrong password") || Holds(output, "bad password read"))
      return PasswordProblem(request.keyPath, hasPassword);
    return request.keyPath + ": holds no private key (PEM or DER): give the certificate's key with --sign-key";
  }
  if (Holds(output, "key values mismatch"))
    return request.pkcs12Path.empty()
               ? request.keyPath + ": this key does not belong to the certificate in " + request.certificatePath +
                     ": give the key the certificate was made for"
               : request.pkcs12Path + ": its key does not belong to its certificate";
  if (request.pkcs12Path.empty() && Holds(output, "No certificate found"))
    return request.certificatePath + ": holds no certificate: give the signing certificate (PEM) with --sign-cert";
  if (!request.timestampUrl.empty() && (Holds(output, "timestamp") || Holds(output, "HTTP failure"))) {
    std::string service = "--sign-timestamp " + request.timestampUrl + ": the time-stamping service ";
    if (Holds(output, "Connection refused")) return service + "refused the connection (is it running there?)";
    if (Holds(output, "Name or service not known") || Holds(output, "nodename nor servname") ||
        Holds(output, "getaddrinfo"))
      return service + "cannot be found: its host name is unknown";
    if (Holds(output, "timed out") || Holds(output, "Connection timed out"))
      return service + "did not answer in time";
    if (Holds(output, "certificate verify failed"))
      return service + "shows an https certificate this machine does not trust";
    if (Holds(output, "SSL routines")) return service + "gave no TLS connection (does it take https:// there?)";
    std::string status = HttpStatus(output);
    if (!status.empty()) return service + "answered with HTTP status " + status + ", not with a time stamp";
    if (Holds(output, "Failed to convert timestamp reply") || Holds(output, "asn1"))
      return service + "answered with something that is no RFC 3161 time-stamp reply (is the address right?)";
    if (Holds(output, "HTTP failure") || Holds(output, "connect error"))
      return service + "cannot be reached";
  }
  return "";
}

// Removes every occurrence of secret from text: osslsigncode has no reason to print the
// password, but its output is shown on failure, so nothing is left to chance.
static void HideSecret(std::string *text, const std::string &secret) {
  if (secret.empty()) return;
  for (size_t at = text->find(secret); at != std::string::npos; at = text->find(secret, at))
    text->replace(at, secret.size(), "****");
}

// What the signing step shows on the progress line, and when it gives up on osslsigncode.
struct SigningWatch {
  ProgressLine *line;
  const char *phase;
  int64_t limitMs; // 0: none
};

static int TickSigning(void *context, const std::string &, int64_t elapsedMs) {
  const SigningWatch *watch = (const SigningWatch *)context;
  ShowProgress(watch->line, watch->phase, -1, kProgressNoBytes);
  return watch->limitMs > 0 && elapsedMs > watch->limitMs;
}

static bool IsVerbose() {
  const char *value = getenv(kVerboseVariable);
  return value && *value && strcmp(value, "0") != 0;
}

int SignPackage(const std::string &unsignedPath, const std::string &signedPath, const SigningRequest &request,
                std::string *message, ProgressLine *progress) {
  if (CheckSigningRequest(request, message) != 0) return 1;
  std::vector<std::string> arguments = {"sign"};
  if (!request.pkcs12Path.empty()) {
    arguments.insert(arguments.end(), {"-pkcs12", request.pkcs12Path});
  } else {
    arguments.insert(arguments.end(), {"-certs", request.certificatePath, "-key", request.keyPath});
  }
  arguments.insert(arguments.end(), {"-h", "sha256"});
  if (!request.description.empty()) arguments.insert(arguments.end(), {"-n", request.description});
  if (request.hasTime) arguments.insert(arguments.end(), {"-time", std::to_string(request.time)});
  if (!request.timestampUrl.empty()) arguments.insert(arguments.end(), {"-ts", request.timestampUrl});

  const char *variable = getenv(kSigningPasswordVariable);
  std::string password = variable ? variable : "";
  int passwordPipe[2] = {-1, -1};
  if (variable) {
    if (pipe2(passwordPipe, O_CLOEXEC) != 0) {
      *message = std::string("cannot create a pipe for the password: ") + strerror(errno);
      return 1;
    }
    // Written whole before the child starts: it fits in the pipe, and the write end is
    // closed so that osslsigncode reads exactly the password, then end of file.
    ssize_t put = write(passwordPipe[1], password.data(), password.size());
    int error = put == (ssize_t)password.size() ? 0 : (errno ? errno : EIO);
    close(passwordPipe[1]);
    if (error) {
      close(passwordPipe[0]);
      *message = std::string("cannot hand over the password: ") + strerror(error);
      return 1;
    }
    arguments.insert(arguments.end(), {"-readpass", "/dev/fd/" + std::to_string(passwordPipe[0])});
  }
  std::error_code ignored;
  fs::remove(signedPath, ignored);
  arguments.insert(arguments.end(), {"-in", unsignedPath, "-out", signedPath});

  // Only a time stamp takes osslsigncode onto the network, where it may wait for ever.
  int waitSeconds = 0;
  if (!request.timestampUrl.empty()) {
    uint64_t bytes = fs::file_size(unsignedPath, ignored);
    waitSeconds = request.timestampWaitSeconds > 0 ? request.timestampWaitSeconds : DefaultTimestampWaitSeconds(bytes);
  }
  SigningWatch signingWatch = {progress, request.timestampUrl.empty() ? "signing (osslsigncode)"
                                                                       : "signing and time-stamping (osslsigncode)",
                               (int64_t)waitSeconds * 1000};
  ChildWatch watch = {TickSigning, &signingWatch, kProgressIntervalMs};
  bool watched = waitSeconds > 0 || (progress && progress->enabled);

  ChildResult result;
  int failed = RunChildProcess(kSigningProgram, arguments, ".", passwordPipe[0], watched ? &watch : nullptr, &result,
                               message);
  if (passwordPipe[0] >= 0) close(passwordPipe[0]);
  if (!failed && !(result.exited && result.exitCode == 0)) {
    HideSecret(&result.output, password);
    std::string explained = ExplainSigningFailure(result.output, request, variable != nullptr);
    if (!result.started) {
      *message = "cannot run osslsigncode (is it installed and on PATH?)";
    } else if (result.stopped) {
      *message = "--sign-timestamp " + request.timestampUrl + ": osslsigncode had no answer from the time-stamping "
                 "service within " + std::to_string(waitSeconds) + " s";
    } else if (!explained.empty()) {
      *message = explained;
      if (IsVerbose()) *message += "\nosslsigncode's output:\n" + result.output;
    } else {
      *message = "osslsigncode could not sign the package" +
                 std::string(result.exited ? " (exit code " + std::to_string(result.exitCode) + ")" : "") +
                 "; its output:\n" + result.output;
      if (!variable) *message += std::string("(a key with a password needs it in ") + kSigningPasswordVariable + ")";
    }
    failed = 1;
  }
  if (failed) fs::remove(signedPath, ignored);
  return failed;
}

// signing.cpp: osslsigncode with the password handed over through a pipe.
#include "signing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "childprocess.h"

const char kSigningPasswordVariable[] = "QVPACK_SIGN_PASSWORD";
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

// Removes every occurrence of secret from text: osslsigncode has no reason to print the
// password, but its output is shown on failure, so nothing is left to chance.
static void HideSecret(std::string *text, const std::string &secret) {
  if (secret.empty()) return;
  for (size_t at = text->find(secret); at != std::string::npos; at = text->find(secret, at))
    text->replace(at, secret.size(), "****");
}

int SignPackage(const std::string &unsignedPath, const std::string &signedPath, const SigningRequest &request,
                std::string *message) {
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

  ChildResult result;
  int failed = RunChildProcess(kSigningProgram, arguments, ".", passwordPipe[0], &result, message);
  if (passwordPipe[0] >= 0) close(passwordPipe[0]);
  if (!failed && !(result.exited && result.exitCode == 0)) {
    HideSecret(&result.output, password);
    if (!result.started)
      *message = "cannot run osslsigncode (is it installed and on PATH?)";
    else
      *message = "osslsigncode could not sign the package" +
                 std::string(result.exited ? " (exit code " + std::to_string(result.exitCode) + ")" : "") +
                 "; its output:\n" + result.output;
    if (!variable) *message += std::string("(a key with a password needs it in ") + kSigningPasswordVariable + ")";
    failed = 1;
  }
  if (failed) fs::remove(signedPath, ignored);
  return failed;
}

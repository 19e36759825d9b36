// signing_test.cpp: packages signed through qvpack and osslsigncode: a time stamp from a
// time-stamping service the test starts on 127.0.0.1, and each way signing fails told in
// one line, with nothing written and an earlier package kept. Skipped without
// osslsigncode, openssl or python3.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/childprocess.h"
#include "packageformat.h"
#include "signing/signing.h"
#include "testsupport.h"

namespace {

// timestampservice.py as a child of the test, ended by its id when the record goes.
struct Service {
  pid_t pid = -1;
  int port = 0;
  ~Service() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// Starts the service in folder (its authority goes there) and reads the port it prints.
void StartService(const std::string &folder, const char *mode, Service *service) {
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  service->pid = fork();
  ASSERT_GE(service->pid, 0);
  if (service->pid == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    execlp("python3", "python3", QV_TIMESTAMP_SERVICE, folder.c_str(), mode, (char *)nullptr);
    _exit(127);
  }
  close(ends[1]);
  std::string line;
  char c;
  while (read(ends[0], &c, 1) == 1 && c != '\n') line += c;
  close(ends[0]);
  service->port = atoi(line.c_str());
  ASSERT_GT(service->port, 0) << "the time-stamping service did not start";
}

// A socket on 127.0.0.1 that listens; *port gets its number. Connections wait in its
// backlog and nothing ever answers them.
int ListenWithoutAnswer(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, (struct sockaddr *)&address, sizeof address) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, (struct sockaddr *)&address, &length) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    return fd;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

class Signing : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *tool : {"osslsigncode", "openssl", "python3"})
      if (!IsOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    unsetenv("SOURCE_DATE_EPOCH");
    unsetenv(kSigningPasswordVariable);
    unsetenv(kVerboseVariable);
    bin = scratch / "bin";
    payload = scratch / "payload";
    WritePackerFolder(bin, payload, &qvpack);
    package = scratch / "Signed-setup.exe";

    cert = scratch / "cert.pem";
    key = scratch / "key.pem";
    p12 = scratch / "signer.p12";
    locked = scratch / "locked.pem";
    other = scratch / "other.pem";
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
         "/CN=qvsfx test signer"},
        {"pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "pass:" + kPassword},
        {"pkey", "-in", key, "-aes256", "-passout", "pass:" + kPassword, "-out", locked},
        {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", other}};
    std::string output;
    for (const auto &step : steps) ASSERT_EQ(RunProgram("openssl", step, &output), 0) << output;
  }
  void TearDown() override {
    unsetenv("SOURCE_DATE_EPOCH");
    unsetenv(kSigningPasswordVariable);
    unsetenv(kVerboseVariable);
  }

  std::vector<std::string> Build(const std::vector<std::string> &signing) {
    std::vector<std::string> arguments = {"build", "--payload", payload, "-o", package, "--title", "Signed 1"};
    arguments.insert(arguments.end(), signing.begin(), signing.end());
    return arguments;
  }
  int Run(const std::vector<std::string> &arguments) { return RunProgram(qvpack, arguments, &out, &err); }

  const std::string kPassword = "Right-Pw-7";
  ScratchFolder scratch;
  std::string bin, qvpack, payload, package, cert, key, p12, locked, other, out, err;
};

// The signature carries the service's time stamp, which osslsigncode checks against the
// service's root; SOURCE_DATE_EPOCH still gives the signature its own time.
TEST_F(Signing, ATimeStampFromTheServiceIsInTheSignature) {
  Service service;
  StartService(scratch / "tsa", "tsa", &service);
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  std::string url = "http://127.0.0.1:" + std::to_string(service.port) + "/";
  ASSERT_EQ(Run(Build({"--sign-cert", cert, "--sign-key", key, "--sign-timestamp", url})), 0) << err;
  EXPECT_NE(out.find("bytes in all, signed and time-stamped\n"), std::string::npos) << out;

  std::string checked;
  EXPECT_EQ(RunProgram("osslsigncode", {"verify", "-in", package, "-CAfile", cert, "-TSA-CAfile",
                                        scratch / "tsa/tsa-root.pem"},
                       &checked),
            0)
      << checked;
  for (const char *expected : {"Signing time: Nov 14 22:13:20 2023 GMT", "Timestamp time: ",
                               "Timestamp Server Signature verification: ok", "Signature verification: ok"})
    EXPECT_NE(checked.find(expected), std::string::npos) << expected << "\n" << checked;
  EXPECT_EQ(Run({"verify", package}), 0) << err;
  const std::string stamped = ", signed and time-stamped by \"qvsfx test signer\" at 20";
  EXPECT_NE(out.find(stamped), std::string::npos) << out;

  // The time stamp is no part of what the signer signed: one whose service's signature
  // no longer checks leaves the package sound (the stub runs it), but not time-stamped.
  std::vector<uint8_t> bytes = ReadBytes(package);
  uint32_t pe = ReadLe32(&bytes[60]), table = ReadLe32(&bytes[pe + 24 + 96 + 32]);
  ASSERT_EQ(bytes[table + 8], 0x30);
  ASSERT_EQ(bytes[table + 9], 0x82);
  size_t blobEnd = table + 12 + ((size_t)bytes[table + 10] << 8 | bytes[table + 11]);
  bytes[blobEnd - 1] ^= 0xFF; // the time-stamping service's signature, the signature's last element
  WriteBytes(scratch / "stamp-changed.exe", bytes);
  EXPECT_EQ(Run({"verify", scratch / "stamp-changed.exe"}), 0) << err;
  EXPECT_NE(out.find(", signed by \"qvsfx test signer\" (not time-stamped as Windows sees it: the time-stamping "
                     "service's signature does not check"),
            std::string::npos)
      << out;
}

// What osslsigncode says when it cannot sign becomes one line naming the file or the
// service; the package of an earlier build stays as it was and no half-signed file is left.
TEST_F(Signing, FailuresAreOneLineAndLeaveTheEarlierPackage) {
  Service garbage, failing;
  StartService(scratch / "garbage", "garbage", &garbage);
  StartService(scratch / "error", "error", &failing);
  int closed = 0;
  close(ListenWithoutAnswer(&closed)); // nothing listens there any more
  auto Url = [](int port) { return "http://127.0.0.1:" + std::to_string(port); };
  const std::string service = ": the time-stamping service ";
  const std::string wrong = ": the password in QVPACK_SIGN_PASSWORD does not open it: give the key's password";
  const std::string missing = ": the key has a password: put it in QVPACK_SIGN_PASSWORD";
  struct {
    const char *name;
    const char *password; // QVPACK_SIGN_PASSWORD; null: unset
    std::vector<std::string> signing;
    std::string line;
  } cases[] = {
      {"ServiceDown", nullptr, {"--sign-cert", cert, "--sign-key", key, "--sign-timestamp", Url(closed)},
       "--sign-timestamp " + Url(closed) + service + "refused the connection (is it running there?)"},
      {"ServiceAnswersGarbage", nullptr,
       {"--sign-cert", cert, "--sign-key", key, "--sign-timestamp", Url(garbage.port)},
       "--sign-timestamp " + Url(garbage.port) + service +
           "answered with something that is no RFC 3161 time-stamp reply (is the address right?)"},
      {"HttpsToAPlainService", nullptr,
       {"--sign-cert", cert, "--sign-key", key, "--sign-timestamp", "https" + Url(garbage.port).substr(4)},
       "--sign-timestamp https" + Url(garbage.port).substr(4) + service +
           "gave no TLS connection (does it take https:// there?)"},
      {"ServiceFails", kPassword.c_str(), {"--sign-pkcs12", p12, "--sign-timestamp", Url(failing.port)},
       "--sign-timestamp " + Url(failing.port) + service + "answered with HTTP status 500, not with a time stamp"},
      {"WrongPkcs12Password", "bad-Pw-1", {"--sign-pkcs12", p12}, p12 + wrong},
      {"Pkcs12WithoutPassword", nullptr, {"--sign-pkcs12", p12}, p12 + missing},
      {"WrongKeyPassword", "bad-Pw-1", {"--sign-cert", cert, "--sign-key", locked}, locked + wrong},
      {"KeyWithoutPassword", nullptr, {"--sign-cert", cert, "--sign-key", locked}, locked + missing},
      {"KeyOfAnotherCertificate", nullptr, {"--sign-cert", cert, "--sign-key", other},
       other + ": this key does not belong to the certificate in " + cert +
           ": give the key the certificate was made for"},
      {"CertificateAsKey", nullptr, {"--sign-cert", cert, "--sign-key", cert},
       cert + ": holds no private key (PEM or DER): give the certificate's key with --sign-key"},
      {"KeyAsCertificate", nullptr, {"--sign-cert", key, "--sign-key", key},
       key + ": holds no certificate: give the signing certificate (PEM) with --sign-cert"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(package, "the package of an earlier build");
    if (c.password)
      setenv(kSigningPasswordVariable, c.password, 1);
    else
      unsetenv(kSigningPasswordVariable);
    EXPECT_EQ(Run(Build(c.signing)), 1);
    EXPECT_EQ(err, "qvpack: " + c.line + "\n");
    EXPECT_EQ(out, "");
    std::vector<uint8_t> kept = ReadBytes(package);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the package of an earlier build");
    EXPECT_FALSE(PathExists(package + ".tmp"));
  }

  // QVPACK_VERBOSE adds osslsigncode's own words to the line, the password still hidden.
  setenv(kSigningPasswordVariable, "bad-Pw-1", 1);
  setenv(kVerboseVariable, "1", 1);
  EXPECT_EQ(Run(Build({"--sign-pkcs12", p12})), 1);
  EXPECT_EQ(err.rfind("qvpack: " + p12 + wrong + "\nosslsigncode's output:\n", 0), 0u) << err;
  EXPECT_NE(err.find("Failed to parse PKCS#12 file"), std::string::npos) << err;
  EXPECT_EQ(err.find("bad-Pw-1"), std::string::npos) << err;
}

// osslsigncode waits for an answer as long as the connection stays open; the signing step
// ends it at its time limit and leaves no file.
TEST_F(Signing, AServiceThatNeverAnswersIsGivenUp) {
  int port = 0;
  int listening = ListenWithoutAnswer(&port);
  std::string unsignedPath = scratch / "unsigned.exe", signedPath = scratch / "signed.exe";
  WriteBytes(unsignedPath, CraftResourceStub());
  SigningRequest request = {"", cert, key, "Signed 1", false, 0, "http://127.0.0.1:" + std::to_string(port), 2};
  std::string message;
  EXPECT_EQ(SignPackage(unsignedPath, signedPath, request, &message), 1);
  EXPECT_EQ(message, "--sign-timestamp " + request.timestampUrl +
                         ": osslsigncode had no answer from the time-stamping service within 2 s");
  EXPECT_FALSE(PathExists(signedPath));
  close(listening);
}

} // namespace

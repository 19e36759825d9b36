// test_signaturecheck.cpp: which verification results refuse a signed package, the look
// at the certificate table, and the real WinVerifyTrust call behind it.
#include <gtest/gtest.h>

#include <vector>

#include "signaturecheck.h"

namespace {

// The headers of this test program as mapped, with data directory 4 (the certificate
// table) and the directory count set as asked.
std::vector<unsigned char> OwnHeaders(DWORD certificateTableSize, DWORD directoryCount) {
  const unsigned char *base = (const unsigned char *)GetModuleHandleW(nullptr);
  std::vector<unsigned char> headers(base, base + 4096);
  IMAGE_NT_HEADERS32 *nt = (IMAGE_NT_HEADERS32 *)(headers.data() + ((IMAGE_DOS_HEADER *)headers.data())->e_lfanew);
  nt->OptionalHeader.NumberOfRvaAndSizes = directoryCount;
  nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].VirtualAddress = certificateTableSize ? 0x1000 : 0;
  nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size = certificateTableSize;
  return headers;
}

std::wstring OwnPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

} // namespace

TEST(SignatureCheck, OnlySuccessAndUnestablishedTrustRun) {
  struct Case {
    const char *what;
    DWORD result;
    bool runs;
  } cases[] = {
      {"verified", 0, true},
      // Intact, but the signer is not trusted here: runs as an unsigned package would.
      {"CERT_E_UNTRUSTEDROOT", 0x800B0109, true},
      {"CERT_E_UNTRUSTEDTESTROOT", 0x800B010D, true},
      {"CERT_E_CHAINING", 0x800B010A, true},
      {"CERT_E_EXPIRED", 0x800B0101, true},
      {"CERT_E_REVOCATION_FAILURE", 0x800B010E, true},
      {"CRYPT_E_NO_REVOCATION_CHECK", 0x80092012, true},
      {"CRYPT_E_REVOCATION_OFFLINE", 0x80092013, true},
      // The bytes changed.
      {"TRUST_E_BAD_DIGEST", 0x80096010, false},
      {"TRUST_E_NOSIGNATURE", 0x800B0100, false},
      {"TRUST_E_CERT_SIGNATURE", 0x80096004, false},
      {"TRUST_E_NO_SIGNER_CERT", 0x80096002, false},
      {"NTE_BAD_SIGNATURE", 0x80090006, false},
      {"CRYPT_E_ASN1_EOD", 0x80093102, false},
      // Refused trust, and answers that prove nothing about the bytes.
      {"TRUST_E_EXPLICIT_DISTRUST", 0x800B0111, false},
      {"CERT_E_REVOKED", 0x800B010C, false},
      {"CERT_E_WRONG_USAGE", 0x800B0110, false},
      {"TRUST_E_SUBJECT_NOT_TRUSTED", 0x800B0004, false},
      {"TRUST_E_SUBJECT_FORM_UNKNOWN", 0x800B0003, false},
      {"TRUST_E_PROVIDER_UNKNOWN", 0x800B0001, false},
      {"TRUST_E_TIME_STAMP", 0x80096005, false},
      {"CRYPT_E_UNKNOWN_ALGO", 0x80091002, false},
      // Wine's answer for a content type changed in the signature, and for one cut short.
      {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, false},
      {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER, false},
      {"a code no table names", 0x12345678, false},
  };
  for (const Case &c : cases) EXPECT_EQ(!c.runs, SignatureResultRefuses(c.result)) << c.what;
}

TEST(SignatureCheck, CertificateTableIsReadFromTheImageHeaders) {
  EXPECT_FALSE(ImageHasCertificateTable(GetModuleHandleW(nullptr))) << "this program is not signed";
  EXPECT_TRUE(ImageHasCertificateTable(OwnHeaders(0x5D8, 16).data()));
  EXPECT_FALSE(ImageHasCertificateTable(OwnHeaders(0, 16).data()));
  // With four directories, the fifth slot is no certificate table.
  EXPECT_FALSE(ImageHasCertificateTable(OwnHeaders(0x5D8, 4).data()));
}

TEST(SignatureCheck, VerifiesOnlyWhatTheHeadersCallSigned) {
  // This program carries no signature: headers that claim one make WinVerifyTrust find
  // none (TRUST_E_NOSIGNATURE), and the file is refused.
  std::wstring self = OwnPath();
  EXPECT_FALSE(CheckPackageSignature((HINSTANCE)OwnHeaders(0x5D8, 16).data(), self.c_str()));
  // Headers without a table: nothing is verified, not even a file that is not there.
  EXPECT_TRUE(CheckPackageSignature(GetModuleHandleW(nullptr), L"Z:\\no such folder\\package.exe"));
}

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

TEST(SignatureCheck, OnlyResultsAboutTheBytesRefuse) {
  struct Case {
    const char *what;
    DWORD result;
    bool changed;
  } cases[] = {
      {"verified", 0, false},
      {"TRUST_E_BAD_DIGEST", 0x80096010, true},
      {"TRUST_E_NOSIGNATURE", 0x800B0100, true},
      {"TRUST_E_CERT_SIGNATURE", 0x80096004, true},
      {"TRUST_E_NO_SIGNER_CERT", 0x80096002, true},
      {"NTE_BAD_SIGNATURE", 0x80090006, true},
      {"CRYPT_E_ASN1_ERROR, the first of its range", 0x80093100, true},
      {"CRYPT_E_ASN1_EOD", 0x80093102, true},
      {"the last of the ASN.1 range", 0x800931FF, true},
      {"CRYPT_E_OSS_ERROR, below the range", 0x80093000, false},
      {"above the range", 0x80093200, false},
      // A self-signed or otherwise unknown author, as on a machine that lacks the root.
      {"CERT_E_UNTRUSTEDROOT", 0x800B0109, false},
      {"CERT_E_CHAINING", 0x800B010A, false},
      {"CERT_E_EXPIRED", 0x800B0101, false},
      {"CERT_E_WRONG_USAGE", 0x800B0110, false},
      {"TRUST_E_EXPLICIT_DISTRUST", 0x800B0111, false},
      {"TRUST_E_SUBJECT_NOT_TRUSTED", 0x800B0004, false},
      {"CRYPT_E_SECURITY_SETTINGS", 0x80092026, false},
      {"TRUST_E_TIME_STAMP", 0x80096005, false},
      // Cannot check here: an algorithm or provider this system lacks.
      {"TRUST_E_PROVIDER_UNKNOWN", 0x800B0001, false},
      {"NTE_BAD_ALGID", 0x80090008, false},
      {"CRYPT_E_UNKNOWN_ALGO", 0x80091002, false},
      // Wine's answer for a signature cut short at the end of the file.
      {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER, false},
  };
  for (const Case &c : cases) EXPECT_EQ(c.changed, SignatureResultSaysChanged((LONG)c.result)) << c.what;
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
  // none (TRUST_E_NOSIGNATURE), and the file is refused. A call set up wrongly would
  // answer ERROR_INVALID_PARAMETER or the like, and let it pass.
  std::wstring self = OwnPath();
  EXPECT_FALSE(CheckPackageSignature((HINSTANCE)OwnHeaders(0x5D8, 16).data(), self.c_str()));
  // Headers without a table: nothing is verified, not even a file that is not there.
  EXPECT_TRUE(CheckPackageSignature(GetModuleHandleW(nullptr), L"Z:\\no such folder\\package.exe"));
}

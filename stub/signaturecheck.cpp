// signaturecheck.cpp: the signed package's look at itself with WinVerifyTrust.
//
// This guards against damage, not against an attacker: whoever can change the package
// can as well strip its signature, and an unsigned package runs. So only results that
// say the signed bytes changed refuse the package; whether the author is trusted is the
// system's question (SmartScreen, the zone check), never the stub's, and a self-signed
// or expired certificate runs as an unsigned package would. The check costs the image
// about 430 bytes; an unsigned package pays a look at its mapped headers.
#include "signaturecheck.h"

#include <wintrust.h>

#include "librarysearch.h"

enum : DWORD {
  kCertificateTableIndex = 4,          // IMAGE_DIRECTORY_ENTRY_SECURITY
  kAsn1ErrorsFirst = 0x80093100,       // CRYPT_E_ASN1_ERROR: the signature cannot be decoded
  kAsn1ErrorsLast = 0x800931FF
};

// What says the bytes changed: the file's digest, the signature's own checks, or a
// certificate table in which the system finds no signature.
static const DWORD kChangedResults[] = {
    0x80096010, // TRUST_E_BAD_DIGEST: the file is not the one that was signed
    0x800B0100, // TRUST_E_NOSIGNATURE: the headers name a table, it holds no signature
    0x80096004, // TRUST_E_CERT_SIGNATURE: a signature within the table does not check
    0x80096002, // TRUST_E_NO_SIGNER_CERT: the signer's certificate is gone from it
    0x80090006, // NTE_BAD_SIGNATURE
};

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}, WINTRUST_ACTION_GENERIC_VERIFY_V2: the
// Authenticode policy. Defined here so that the stub needs no GUID library.
static const GUID kGenericVerifyV2 = {0x00AAC56B, 0xCD44, 0x11D0,
                                      {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

typedef LONG(WINAPI *WinVerifyTrustFunction)(HWND, GUID *, void *);

bool ImageHasCertificateTable(const void *imageBase) {
  const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)imageBase;
  const IMAGE_NT_HEADERS32 *headers = (const IMAGE_NT_HEADERS32 *)((const BYTE *)imageBase + dos->e_lfanew);
  const IMAGE_OPTIONAL_HEADER32 *optional = &headers->OptionalHeader;
  return optional->NumberOfRvaAndSizes > kCertificateTableIndex &&
         optional->DataDirectory[kCertificateTableIndex].Size != 0;
}

bool SignatureResultSaysChanged(LONG result) {
  DWORD code = (DWORD)result;
  if (code >= kAsn1ErrorsFirst && code <= kAsn1ErrorsLast) return true;
  for (DWORD changed : kChangedResults)
    if (code == changed) return true;
  return false;
}

bool CheckPackageSignature(HINSTANCE instance, const wchar_t *packagePath) {
  if (!ImageHasCertificateTable(instance)) return true;
  // By full path from the system folder, whether or not the system could restrict the
  // library search: a wintrust.dll beside the package is never taken.
  HMODULE wintrust = LoadSystemLibrary(L"wintrust.dll");
  if (wintrust == nullptr) return true; // cannot check here: runs as unsigned
  bool intact = true;
  WinVerifyTrustFunction verify = (WinVerifyTrustFunction)(void *)GetProcAddress(wintrust, "WinVerifyTrust");
  if (verify != nullptr) {
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = packagePath;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // WTD_STATEACTION_IGNORE (0): no state is kept that would need closing. Certificates
    // come from the local stores only: a machine without network must not wait here.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    LONG result = verify((HWND)INVALID_HANDLE_VALUE, const_cast<GUID *>(&kGenericVerifyV2), &data);
    intact = !SignatureResultSaysChanged(result);
  }
  FreeLibrary(wintrust);
  return intact;
}

// signaturecheck.cpp: the signed package's look at itself with WinVerifyTrust.
//
// This guards against damage, not against an attacker: whoever can change the package
// can as well strip its signature, and an unsigned package runs. Whether the author is
// trusted is the system's question (SmartScreen, the zone check), never the stub's: a
// self-signed or expired certificate runs as an unsigned package would. But only a
// result that says the signed bytes are intact lets the package run; any other answer,
// one this code has never seen included, refuses it. The check costs the image about
// 430 bytes; an unsigned package pays a look at its mapped headers.
#include "signaturecheck.h"

#include <wintrust.h>

#include "librarysearch.h"

enum : DWORD { kCertificateTableIndex = 4 }; // IMAGE_DIRECTORY_ENTRY_SECURITY

// The results besides success that say the file is the one that was signed and its
// signature checks, only trust in the signer was not established. Explicit distrust, a
// certificate not meant for code, and every result not listed here refuse the package.
static const DWORD kIntactResults[] = {
    0x800B0109, // CERT_E_UNTRUSTEDROOT: self-signed, or a root this machine lacks
    0x800B010D, // CERT_E_UNTRUSTEDTESTROOT
    0x800B010A, // CERT_E_CHAINING: the chain ends before a root
    0x800B0101, // CERT_E_EXPIRED: expired or not yet valid
    0x800B010E, // CERT_E_REVOCATION_FAILURE: revocation could not be checked
    0x80092012, // CRYPT_E_NO_REVOCATION_CHECK
    0x80092013, // CRYPT_E_REVOCATION_OFFLINE: no network to ask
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

bool SignatureResultAllowsRun(LONG result) {
  if (result == 0) return true;
  for (DWORD intact : kIntactResults)
    if ((DWORD)result == intact) return true;
  return false;
}

bool CheckPackageSignature(HINSTANCE instance, const wchar_t *packagePath) {
  if (!ImageHasCertificateTable(instance)) return true;
  // By full path from the system folder, whether or not the system could restrict the
  // library search: a wintrust.dll beside the package is never taken.
  HMODULE wintrust = LoadSystemLibrary(L"wintrust.dll");
  if (wintrust == nullptr) return true; // cannot check here: runs as unsigned
  // What wintrust binds late, loaded by full path first: Wine resolves a late binding by
  // a search that starts in the program's folder, whatever the process's search says,
  // and then finds an imagehlp.dll planted beside the package. Once loaded, the binding
  // takes this one.
  HMODULE imagehlp = LoadSystemLibrary(L"imagehlp.dll");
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
    intact = SignatureResultAllowsRun(result);
  }
  FreeLibrary(wintrust);
  if (imagehlp != nullptr) FreeLibrary(imagehlp);
  return intact;
}

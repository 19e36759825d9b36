// signaturecheck.cpp: the signed package's look at itself with WinVerifyTrust.
//
// Which results refuse the package is the package core's rule (signatureresult.h), which
// qvpack verify judges by too: every answer but success and "intact, but the signer is
// not trusted here", so a self-signed or expired certificate runs as an unsigned package
// would, and an answer never seen before refuses it. The check costs the image about 430
// bytes; an unsigned package pays a look at its mapped headers.
#include "signaturecheck.h"

#include <wintrust.h>

#include "librarysearch.h"

enum : DWORD {
  kCertificateTableIndex = 4 // IMAGE_DIRECTORY_ENTRY_SECURITY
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
    intact = !SignatureResultRefuses((uint32_t)result);
  }
  FreeLibrary(wintrust);
  if (imagehlp != nullptr) FreeLibrary(imagehlp);
  return intact;
}

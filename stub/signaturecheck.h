// signaturecheck.h: a signed package makes sure, before anything is unpacked, that its
// bytes are still the ones its author signed.
#pragma once

#include <windows.h>

#include "signatureresult.h"

// True when the image mapped at imageBase carries a certificate table (data directory 4
// of its optional header), that is, when the package file was signed. The loader has
// checked these headers already; nothing is read from the file.
bool ImageHasCertificateTable(const void *imageBase);

// For a signed package, verifies the signature of the file at packagePath with
// WinVerifyTrust (no window, no revocation check, no network). Returns false when the
// result refuses the package (SignatureResultRefuses); an unsigned package costs the look
// at the headers and nothing more.
bool CheckPackageSignature(HINSTANCE instance, const wchar_t *packagePath);

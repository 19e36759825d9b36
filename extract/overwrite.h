// overwrite.h: the per-file callback of the payload extraction: the runtime library's
// per-file rules, the overwrite question, and the count of released files.
#pragma once

#include <windows.h>

// Decides about one file entry before it is created: 0 write, 1 skip, 2 stop. May
// replace the path in targetPath (782 units).
int PrepareTargetFile(wchar_t *targetPath, DWORD sizeLow, DWORD sizeHigh, DWORD *timeHigh, DWORD *timeLow);

// dlgoverwrite's callback: kOverwriteReplace or kOverwriteSkip, ...All with "for all
// conflicts" ticked, kOverwriteStop after a confirmation (dialogids.h).
int WINAPI OverwriteDlgCallback(int event, HWND dialog, int value);

// Sets CURFILENAME, QVDLGOVERFILE1 (the existing file) and QVDLGOVERFILE3 (the archive's).
void SetOverwriteTexts(const wchar_t *targetPath, DWORD sizeLow, DWORD sizeHigh, const DWORD *timeHigh,
                       const DWORD *timeLow);

// "<name> (<size> <bytes>), <modified> MM/DD/YYYY hh:mm" for a UTC time, in local time,
// into a buffer of capacity units (cut to fit).
void FormatFileDescription(const wchar_t *name, uint64_t size, const FILETIME *utc, wchar_t *out,
                           size_t capacity);

// qvdrive_subject: a small GUI program with known windows, driven by the driver's own test.
//
//   qvdrive_subject.exe exit <code>                  ends at once with that code
//   qvdrive_subject.exe box <style> <caption> <text> MessageBoxW (no owner) with the style
//                                                    number, then the dialog; in the text
//                                                    \r, \n and \\ stand for CR, LF, backslash
//   qvdrive_subject.exe dialog                       the dialog alone
//   qvdrive_subject.exe temp                         a box showing GetTempPathW's answer
//
// Exit codes: 200 + the box's answer when it is not IDOK; 2 when the dialog is
// cancelled (Cancel or its close box); 100 + 10 when Remember is ticked + the
// length of the edit text (at most 9) when Done is pressed; 99 for bad arguments.
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>
#include "subject.h"

enum { TEXT_CAP = 1024 };

static void DecodeEscapes(const wchar_t *source, wchar_t *out, size_t outCap) {
  size_t used = 0;
  for (const wchar_t *p = source; *p && used + 1 < outCap; ++p) {
    wchar_t c = *p;
    if (c == L'\\' && p[1]) {
      ++p;
      c = *p == L'r' ? L'\r' : *p == L'n' ? L'\n' : *p;
    }
    out[used++] = c;
  }
  out[used] = 0;
}

static INT_PTR CALLBACK SubjectDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (message == WM_INITDIALOG) {
    return TRUE;
  }
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) {
    return FALSE;
  }
  wchar_t text[TEXT_CAP];
  switch (LOWORD(wParam)) {
    case IDC_APPLY: {
      wchar_t status[TEXT_CAP + 16];
      GetDlgItemTextW(dialog, IDC_NAME, text, TEXT_CAP);
      wcscpy(status, L"Applied: ");
      wcscat(status, text);
      SetDlgItemTextW(dialog, IDC_STATUS, status);
      return TRUE;
    }
    case IDOK: {
      int length = GetDlgItemTextW(dialog, IDC_NAME, text, TEXT_CAP);
      int ticked = IsDlgButtonChecked(dialog, IDC_REMEMBER) == BST_CHECKED;
      EndDialog(dialog, 100 + (ticked ? 10 : 0) + (length > 9 ? 9 : length));
      return TRUE;
    }
    case IDCANCEL:
      EndDialog(dialog, 2);
      return TRUE;
  }
  return FALSE;
}

static int RunSubject(HINSTANCE instance, int argc, wchar_t **argv) {
  if (argc == 3 && wcscmp(argv[1], L"exit") == 0) {
    return _wtoi(argv[2]);
  }
  if (argc == 2 && wcscmp(argv[1], L"temp") == 0) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
      return 99;
    }
    MessageBoxW(NULL, folder, L"temp", MB_OK);
    return 0;
  }
  if (argc == 5 && wcscmp(argv[1], L"box") == 0) {
    wchar_t text[TEXT_CAP];
    DecodeEscapes(argv[4], text, TEXT_CAP);
    UINT style = (UINT)wcstoul(argv[2], NULL, 0);
    int answer = MessageBoxW(NULL, text, argv[3], style);
    if (answer != IDOK) {
      return 200 + answer;
    }
  } else if (!(argc == 2 && wcscmp(argv[1], L"dialog") == 0)) {
    return 99;
  }
  return (int)DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SUBJECT), NULL, SubjectDialogProc, 0);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show) {
  (void)previous;
  (void)commandLine;
  (void)show;
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) {
    return 99;
  }
  int result = RunSubject(instance, argc, argv);
  LocalFree(argv);
  return result;
}

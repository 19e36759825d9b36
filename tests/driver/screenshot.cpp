// Screenshots of a window as the screen shows it, saved as 24-bit BMP files.
#include "driver.h"

// Time a window gets to repaint after it was raised.
enum { PAINT_DELAY_MS = 200 };

static int WriteBitmapFile(const wchar_t *path, const BITMAPINFOHEADER *info, const void *bits,
                           DWORD bitsSize) {
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + bitsSize;
  HANDLE handle = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (handle == INVALID_HANDLE_VALUE) {
    return 1;
  }
  DWORD written = 0;
  int failed = !WriteFile(handle, &file, sizeof(file), &written, NULL) || written != sizeof(file);
  failed = failed || !WriteFile(handle, info, sizeof(*info), &written, NULL) || written != sizeof(*info);
  failed = failed || !WriteFile(handle, bits, bitsSize, &written, NULL) || written != bitsSize;
  CloseHandle(handle);
  if (failed) {
    DeleteFileW(path);
  }
  return failed;
}

// Under a display without a window manager Wine paints the frame of a program's
// first window as inactive although the window is in the foreground and its
// thread's active window; repeating the activation's WM_NCACTIVATE makes the frame
// show what Wine itself reports. Any other window is left alone.
static void RepaintActiveFrame(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (GetForegroundWindow() != window ||
      !GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &info) || info.hwndActive != window) {
    return;
  }
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, WM_NCACTIVATE, TRUE, 0, SMTO_NORMAL, 2000, &answer);
}

// Copies the part of the screen under the window rather than asking the window
// to print itself: PrintWindow on another process's window gives an all-black
// bitmap under Wine (WM_PRINT carries a device context that is only valid in the
// driver), while the screen holds exactly what a person sees.
int SaveWindowShot(HWND window, const wchar_t *path, wchar_t *reason, size_t reasonCap) {
  if (!IsWindow(window)) {
    FormatText(reason, reasonCap, L"shot: the window is gone");
    return 1;
  }
  if (!CanCreateWindows()) {
    FormatText(reason, reasonCap, L"shot: no display (windows cannot be created; is DISPLAY set?)");
    return 1;
  }
  RepaintActiveFrame(window);
  // Raise without activating, so that the shot does not move the focus.
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  Sleep(PAINT_DELAY_MS);

  RECT rect;
  RECT screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (!GetWindowRect(window, &rect) || !IntersectRect(&rect, &rect, &screen)) {
    FormatText(reason, reasonCap, L"shot: the window is not on the screen");
    return 1;
  }
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;

  int result = 1;
  HDC screenDc = NULL;
  HDC memoryDc = NULL;
  HBITMAP bitmap = NULL;
  HGDIOBJ previous = NULL;
  void *bits = NULL;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores its rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  DWORD stride = ((DWORD)width * 3 + 3) & ~3u;
  info.bmiHeader.biSizeImage = stride * (DWORD)height;

  screenDc = GetDC(NULL);
  if (!screenDc) {
    FormatText(reason, reasonCap, L"shot: no screen device context (no display?)");
    goto done;
  }
  memoryDc = CreateCompatibleDC(screenDc);
  bitmap = CreateDIBSection(screenDc, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  if (!memoryDc || !bitmap || !bits) {
    FormatText(reason, reasonCap, L"shot: cannot create a %dx%d bitmap", width, height);
    goto done;
  }
  previous = SelectObject(memoryDc, bitmap);
  if (!BitBlt(memoryDc, 0, 0, width, height, screenDc, rect.left, rect.top, SRCCOPY | CAPTUREBLT)) {
    FormatText(reason, reasonCap, L"shot: cannot copy from the screen (error %lu)", GetLastError());
    goto done;
  }
  GdiFlush();
  if (WriteBitmapFile(path, &info.bmiHeader, bits, info.bmiHeader.biSizeImage)) {
    FormatText(reason, reasonCap, L"shot: cannot write %ls (error %lu)", path, GetLastError());
    goto done;
  }
  result = 0;

done:
  if (previous) {
    SelectObject(memoryDc, previous);
  }
  if (bitmap) {
    DeleteObject(bitmap);
  }
  if (memoryDc) {
    DeleteDC(memoryDc);
  }
  if (screenDc) {
    ReleaseDC(NULL, screenDc);
  }
  return result;
}

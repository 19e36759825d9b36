// dialogplace.cpp: where a dialog's frame opens, and which window owns a question
// (see the dialog flags in dialoglook.h).
#include "dialogwindow.h"
#include "library.h"

// Chooses the owner and top-left corner of a new dialog frame, centring it on a point and then
// clamping it to that monitor's work area. A question is owned by and centred on the page FindPage
// reports through PageSearch. Other kinds get no owner and use the centre RememberPagePlace last
// stored in g_library. Without either, the primary monitor's centre serves.
struct PageSearch {
  DWORD process;
  HWND found;
};

// The topmost visible, enabled wizard page of this process, on whatever thread.
static BOOL CALLBACK FindPage(HWND window, LPARAM data) {
  PageSearch *search = (PageSearch *)data;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[16];
  if (process != search->process || !IsWindowVisible(window) || !IsWindowEnabled(window) ||
      GetClassNameW(window, name, 16) == 0 || lstrcmpW(name, kDialogFrameClass) != 0)
    return TRUE;
  // EnumWindows goes from the top of the Z order down, so the first match is the topmost; FALSE
  // ends the search.
  search->found = window;
  return FALSE;
}

static RECT WorkAreaAt(POINT point) {
  MONITORINFO monitor = {sizeof monitor};
  if (GetMonitorInfoW(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &monitor)) return monitor.rcWork;
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return area;
}

void PlaceDialogFrame(const DialogWindow *dialog, int width, int height, HWND *owner, POINT *topLeft) {
  *owner = nullptr;
  // The point (0, 0) is always on the primary monitor.
  POINT origin = {0, 0};
  RECT primary = WorkAreaAt(origin);
  POINT centre = {(primary.left + primary.right) / 2, (primary.top + primary.bottom) / 2};
  if (dialog->definition.kind == kDialogQuestion) {
    PageSearch search = {GetCurrentProcessId(), nullptr};
    EnumWindows(FindPage, (LPARAM)&search);
    RECT page;
    if (search.found != nullptr && GetWindowRect(search.found, &page)) {
      *owner = search.found;
      centre.x = (page.left + page.right) / 2;
      centre.y = (page.top + page.bottom) / 2;
    }
  } else {
    LibraryLock lock;
    if (g_library.pageShown) centre = g_library.lastPageCentre;
  }
  RECT area = WorkAreaAt(centre);
  int x = centre.x - width / 2, y = centre.y - height / 2;
  // Keep the frame on the monitor, its caption above all.
  if (x + width > area.right) x = area.right - width;
  if (y + height > area.bottom) y = area.bottom - height;
  // Left and top come last, so an oversized frame overflows right and bottom: height 1200 in an
  // area from 0 to 1040 gives y = -160, then 0.
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  topLeft->x = x;
  topLeft->y = y;
}

void RememberPagePlace(const DialogWindow *dialog) {
  RECT frame;
  // A minimised window's rectangle lies far off screen, so its centre would misplace the next
  // page.
  if (dialog->definition.kind != kDialogPage || IsIconic(dialog->frame) || !IsWindowVisible(dialog->frame) ||
      !GetWindowRect(dialog->frame, &frame))
    return;
  LibraryLock lock;
  g_library.lastPageCentre.x = (frame.left + frame.right) / 2;
  g_library.lastPageCentre.y = (frame.top + frame.bottom) / 2;
  g_library.pageShown = true;
}

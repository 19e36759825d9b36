// Finding the windows and controls of the program under test, and reading their state.
#include "driver.h"
#include <wchar.h>

// How long a control of the program under test may take to answer one message. The
// messages wait that long even for a thread the system takes for hung: a program that has
// just done seconds of work on its window's thread (an extraction before the final page)
// is "hung" until it next reads its queue, a moment after its window shows.
enum { ANSWER_TIMEOUT_MS = 5000 };

// Carries one search through EnumWindows to its callback. It can live on the caller's stack
// because EnumWindows returns only after the last callback. A null caption accepts every title.
struct TopLevelSearch {
  DWORD pid;
  int onlyEnabled;
  const wchar_t *caption;
  WindowList *list;
};

static BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
  TopLevelSearch *search = (TopLevelSearch *)param;
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != search->pid || !IsWindowVisible(hwnd)) {
    return TRUE;
  }
  if (search->onlyEnabled && !IsWindowEnabled(hwnd)) {
    return TRUE;
  }
  if (search->caption) {
    wchar_t caption[512];
    caption[0] = 0;
    // At most 511 characters are read, so a longer wanted caption never matches. For another
    // process's window this reads the stored title without sending a message, so a hung program
    // cannot block it.
    GetWindowTextW(hwnd, caption, 512);
    if (wcscmp(caption, search->caption) != 0) {
      return TRUE;
    }
  }
  // A full list ends the enumeration, and the remaining windows are dropped without notice.
  if (search->list->count >= QV_WINDOW_CAP) {
    return FALSE;
  }
  search->list->items[search->list->count++] = hwnd;
  return TRUE;
}

void ListProcessWindows(DWORD pid, int onlyEnabled, const wchar_t *caption, WindowList *list) {
  list->count = 0;
  TopLevelSearch search = {pid, onlyEnabled, caption, list};
  EnumWindows(CollectTopLevel, (LPARAM)&search);
}

HWND PickWindow(const WindowList *list) {
  if (list->count == 0) {
    return NULL;
  }
  HWND foreground = GetForegroundWindow();
  for (int i = 0; i < list->count; ++i) {
    if (list->items[i] == foreground) {
      return foreground;
    }
  }
  // With none of them in the foreground, an owned window, such as a message box, goes before its
  // owner.
  for (int i = 0; i < list->count; ++i) {
    if (GetWindow(list->items[i], GW_OWNER)) {
      return list->items[i];
    }
  }
  return list->items[0];
}

static BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
  WindowList *list = (WindowList *)param;
  if (list->count >= QV_WINDOW_CAP) {
    return FALSE;
  }
  list->items[list->count++] = hwnd;
  return TRUE;
}

void ListControls(HWND window, WindowList *list) {
  list->count = 0;
  EnumChildWindows(window, CollectChild, (LPARAM)list);
}

static int IdMatches(HWND control, DWORD id) {
  DWORD own = (DWORD)GetWindowLongPtrW(control, GWLP_ID);
  // A 16-bit id is also compared with the low word alone: 0xFFFF finds a control whose id is -1,
  // stored as 0xFFFFFFFF. A wider id must match in full.
  return own == id || (id <= 0xFFFF && (own & 0xFFFF) == id);
}

HWND FindControl(HWND window, DWORD id) {
  HWND direct = GetDlgItem(window, (int)id);
  if (direct) {
    return direct;
  }
  // Pages inside a wizard frame are child dialogs: look through every descendant.
  WindowList *list = (WindowList *)HeapAlloc(GetProcessHeap(), 0, sizeof(WindowList));
  if (!list) {
    return NULL;
  }
  ListControls(window, list);
  HWND found = NULL;
  for (int i = 0; i < list->count && !found; ++i) {
    if (IdMatches(list->items[i], id)) {
      found = list->items[i];
    }
  }
  HeapFree(GetProcessHeap(), 0, list);
  return found;
}

int ReadControlText(HWND control, wchar_t **text) {
  *text = NULL;
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, ANSWER_TIMEOUT_MS,
                           &length)) {
    return 1;
  }
  // WM_GETTEXTLENGTH may overstate, never understate; one unit more for the terminator.
  SIZE_T cap = (SIZE_T)length + 1;
  wchar_t *buffer = (wchar_t *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cap * sizeof(wchar_t));
  if (!buffer) {
    return 1;
  }
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(control, WM_GETTEXT, (WPARAM)cap, (LPARAM)buffer, SMTO_NORMAL,
                           ANSWER_TIMEOUT_MS, &copied)) {
    HeapFree(GetProcessHeap(), 0, buffer);
    return 1;
  }
  buffer[copied < cap ? copied : cap - 1] = 0;
  *text = buffer;
  return 0;
}

int IsButtonClass(HWND control) {
  wchar_t className[64];
  if (!GetClassNameW(control, className, 64)) {
    return 0;
  }
  return _wcsicmp(className, L"Button") == 0;
}

int ReadCheckState(HWND control) {
  if (!IsButtonClass(control)) {
    return 0;
  }
  DWORD_PTR checked = 0;
  if (!SendMessageTimeoutW(control, BM_GETCHECK, 0, 0, SMTO_NORMAL, ANSWER_TIMEOUT_MS,
                           &checked)) {
    return -1;
  }
  return (int)checked;
}

int CanCreateWindows(void) {
  // Without WS_VISIBLE the probe never appears on screen.
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                               GetModuleHandleW(NULL), NULL);
  if (!probe) {
    return 0;
  }
  DestroyWindow(probe);
  return 1;
}

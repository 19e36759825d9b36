// What each qvdrive command does to the program under test, and the results it prints.
#include "driver.h"
#include <shlobj.h>
#include <wchar.h>

// Every wait looks again after this long.
enum { POLL_MS = 50 };
// How long a check box may take to take the state its click asked for.
enum { CHECK_SETTLE_MS = 2000 };
// Longest caption or class name shown in a result line.
enum { NAME_CAP = 512 };
// Holds a kind word, an escaped class name and the flags. Window class names have at most 256
// characters, so one made up entirely of spaces, written as \x20, takes 1024 units and still
// leaves half the buffer.
enum { HEAD_CAP = 2048 };

// Lets a caller report and leave in one return statement. The format has to consume exactly one
// DWORD.
static int Failed(wchar_t *reason, size_t reasonCap, const wchar_t *format, DWORD value) {
  FormatText(reason, reasonCap, format, value);
  return 1;
}

// A zero timeout makes this a poll: a process handle becomes signaled when its process ends. With
// a null handle the wait fails and the answer is "not ended", so callers test the handle first.
static int ProcessEnded(const DriverState *state) {
  return WaitForSingleObject(state->process, 0) == WAIT_OBJECT_0;
}

// Meaningful once ProcessEnded says yes and before ReleaseProcess closes the handle; for a running
// process Windows reports STILL_ACTIVE (259) instead.
static DWORD ExitCodeOf(const DriverState *state) {
  DWORD code = 0;
  GetExitCodeProcess(state->process, &code);
  return code;
}

// Forgets the program without ending it. The handle, pid and window are cleared together, so no
// later command meets a window of a program already let go. startedAt stays, so elapsed still
// works after exit or kill.
static void ReleaseProcess(DriverState *state) {
  if (state->process) {
    CloseHandle(state->process);
  }
  state->process = NULL;
  state->pid = 0;
  state->window = NULL;
}

static void PrintWindowLine(const wchar_t *kind, HWND window) {
  wchar_t className[NAME_CAP];
  wchar_t token[NAME_CAP * 4];
  wchar_t caption[NAME_CAP];
  wchar_t head[HEAD_CAP];
  // Emptied first so that a failed call prints an empty name rather than stack contents.
  className[0] = 0;
  caption[0] = 0;
  GetClassNameW(window, className, NAME_CAP);
  // For a window of another process this reads the caption the system keeps and sends no message,
  // so a program that hangs does not block the driver here.
  GetWindowTextW(window, caption, NAME_CAP);
  EscapeToken(className, token, NAME_CAP * 4);
  FormatText(head, HEAD_CAP, L"%ls %ls", kind, token);
  WriteResult(head, caption);
}

// "top" lines for the windows command, "seen" lines after a failure.
static void PrintProcessWindows(const DriverState *state, const wchar_t *kind, int withCount) {
  WindowList *list = (WindowList *)HeapAlloc(GetProcessHeap(), 0, sizeof(WindowList));
  if (!list) {
    // The listing is extra information without a failure path of its own, so it is left out when
    // memory runs short.
    return;
  }
  // Disabled windows are listed too, unlike in the wait loop: the owner of an open modal box
  // appears with enabled=0.
  ListProcessWindows(state->pid, 0, NULL, list);
  // Read once before the loop, so that the lines are compared with the same window and at most one
  // says foreground=1, even if the foreground changes meanwhile.
  HWND foreground = GetForegroundWindow();
  if (withCount) {
    wchar_t head[64];
    FormatText(head, 64, L"windows %d", list->count);
    WriteResult(head, NULL);
  }
  for (int i = 0; i < list->count; ++i) {
    wchar_t className[NAME_CAP];
    wchar_t token[NAME_CAP * 4];
    wchar_t caption[NAME_CAP];
    wchar_t head[HEAD_CAP];
    HWND window = list->items[i];
    className[0] = 0;
    caption[0] = 0;
    GetClassNameW(window, className, NAME_CAP);
    GetWindowTextW(window, caption, NAME_CAP);
    EscapeToken(className, token, NAME_CAP * 4);
    FormatText(head, HEAD_CAP, L"%ls %ls enabled=%d owned=%d foreground=%d current=%d", kind,
               token, IsWindowEnabled(window) ? 1 : 0, GetWindow(window, GW_OWNER) ? 1 : 0,
               window == foreground ? 1 : 0, window == state->window ? 1 : 0);
    WriteResult(head, caption);
  }
  HeapFree(GetProcessHeap(), 0, list);
}

// Tests the handle, not whether the program still runs: one that has ended passes, so that wait
// and exit can still collect its exit code.
static int NeedProcess(const DriverState *state, wchar_t *reason, size_t reasonCap) {
  if (!state->process) {
    FormatText(reason, reasonCap, L"no program started");
    return 1;
  }
  return 0;
}

static int NeedWindow(const DriverState *state, wchar_t *reason, size_t reasonCap) {
  if (!state->window) {
    FormatText(reason, reasonCap, L"no current window (use window or wait first)");
    return 1;
  }
  // The stored handle outlives the window it names, so a window the program has closed since the
  // last command is caught here.
  if (!IsWindow(state->window)) {
    FormatText(reason, reasonCap, L"the current window is gone");
    return 1;
  }
  return 0;
}

// Looks the control up anew for each command instead of keeping handles, because a dialog may
// destroy and recreate its controls between two script lines. On success *control is not null.
static int NeedControl(const DriverState *state, DWORD id, HWND *control, wchar_t *reason,
                       size_t reasonCap) {
  if (NeedWindow(state, reason, reasonCap)) {
    return 1;
  }
  *control = FindControl(state->window, id);
  if (!*control) {
    return Failed(reason, reasonCap, L"no control with id %lu in the current window", id);
  }
  return 0;
}

// A click goes only where a person could click.
static int NeedClickableButton(HWND control, DWORD id, wchar_t *reason, size_t reasonCap) {
  if (!IsButtonClass(control)) {
    return Failed(reason, reasonCap, L"control %lu is not a button", id);
  }
  // IsWindowVisible also looks at the parents, so a button on a hidden page counts as hidden even
  // when its own visible style is set.
  if (!IsWindowVisible(control)) {
    return Failed(reason, reasonCap, L"control %lu is hidden", id);
  }
  if (!IsWindowEnabled(control)) {
    return Failed(reason, reasonCap, L"control %lu is disabled", id);
  }
  return 0;
}

// One program at a time. If the previous one has ended but was never collected with wait or exit,
// its handle is dropped here and its exit code is lost.
static int RunStart(DriverState *state, const Command *command, wchar_t *reason, size_t reasonCap) {
  if (state->process && !ProcessEnded(state)) {
    FormatText(reason, reasonCap, L"a program is still running (pid %lu): exit or kill it first",
               state->pid);
    return 1;
  }
  ReleaseProcess(state);
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  size_t pathLen = wcslen(command->path);
  size_t tailLen = wcslen(command->text);
  // The 4 covers two quotes, one space and the terminator. A path of 10 and a tail of 5 give 10 +
  // 2 + 1 + 5 = 18 characters, and with the terminator 19, which is cap.
  size_t cap = pathLen + tailLen + 4;
  // CreateProcessW accepts at most 32767 characters, terminator included.
  if (cap > 32767) {
    FormatText(reason, reasonCap, L"command line too long");
    return 1;
  }
  wchar_t *commandLine = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, cap * sizeof(wchar_t));
  if (!commandLine) {
    FormatText(reason, reasonCap, L"out of memory");
    return 1;
  }
  // The quotes keep a path with spaces together as the program's first argument. Without a tail no
  // trailing space is added.
  if (tailLen) {
    FormatText(commandLine, cap, L"\"%ls\" %ls", command->path, command->text);
  } else {
    FormatText(commandLine, cap, L"\"%ls\"", command->path);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  // Null lets the program start on the driver's own desktop.
  startup.lpDesktop = state->desktop;
  PROCESS_INFORMATION info = {};
  // Taken before CreateProcessW, so the elapsed command counts the creation of the process as
  // well.
  QueryPerformanceCounter(&state->startedAt);
  // No handles are inherited, and the null environment hands over the driver's own, which is how
  // variables set by the env command reach the program.
  BOOL created = CreateProcessW(command->path, commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                                &startup, &info);
  // Saved at once, because HeapFree may change the last error.
  DWORD error = GetLastError();
  HeapFree(GetProcessHeap(), 0, commandLine);
  if (!created) {
    // Undoes the time stamp, so that elapsed reports that no program was started instead of timing
    // a failed start.
    state->startedAt.QuadPart = 0;
    FormatText(reason, reasonCap, L"cannot start %ls (error %lu)", command->path, error);
    return 1;
  }
  // Closing the handle does not affect the thread; the driver waits on the process handle alone.
  CloseHandle(info.hThread);
  state->process = info.hProcess;
  state->pid = info.dwProcessId;
  state->window = NULL;
  wchar_t head[64];
  FormatText(head, 64, L"started %lu", state->pid);
  WriteResult(head, NULL);
  return 0;
}

// Changes the driver's own environment, so it acts on programs started afterwards and not on one
// already running.
static int RunEnv(const Command *command, wchar_t *reason, size_t reasonCap) {
  wchar_t name[256];
  const wchar_t *equals = wcschr(command->text, L'=');
  // Splits at the first equals sign: A=b=c sets A to b=c, A= sets an empty value, and a plain A
  // removes the variable.
  size_t nameLen = equals ? (size_t)(equals - command->text) : wcslen(command->text);
  if (nameLen >= 256) {
    FormatText(reason, reasonCap, L"env: variable name too long");
    return 1;
  }
  wmemcpy(name, command->text, nameLen);
  name[nameLen] = 0;
  // A failed removal is let pass, since a variable that was not there is already in the wanted
  // state.
  if (!SetEnvironmentVariableW(name, equals ? equals + 1 : NULL) && equals) {
    return Failed(reason, reasonCap, L"env: cannot set the variable (error %lu)", GetLastError());
  }
  WriteResult(L"env", command->text);
  return 0;
}

// Shared by window and wait: the next window of the process, or (wait only) its end.
static int RunWindowWait(DriverState *state, const Command *command, int acceptExit,
                         wchar_t *reason, size_t reasonCap) {
  if (NeedProcess(state, reason, reasonCap)) {
    return 1;
  }
  WindowList *list = (WindowList *)HeapAlloc(GetProcessHeap(), 0, sizeof(WindowList));
  if (!list) {
    FormatText(reason, reasonCap, L"out of memory");
    return 1;
  }
  // Unsigned subtraction from this start value stays right when the tick count wraps to 0 after
  // about 49.7 days.
  DWORD started = GetTickCount();
  int result = 1;
  for (;;) {
    // Look at the windows before the process: a window seen first is a window
    // the program showed, even when it ends a moment later.
    ListProcessWindows(state->pid, 1, command->text, list);
    if (command->kind == CMD_PAGE) {
      // Only the windows that hold the control: pages that share a caption differ by it.
      int kept = 0;
      // Compacts the list in place and keeps its Z order; kept never runs ahead of i, so no entry
      // is overwritten before it is read. If the third of three windows alone holds the control,
      // it moves to items[0] and count becomes 1.
      for (int i = 0; i < list->count; ++i) {
        HWND control = FindControl(list->items[i], command->number);
        if (control && IsWindowVisible(control)) {
          list->items[kept++] = list->items[i];
        }
      }
      list->count = kept;
    }
    HWND window = PickWindow(list);
    if (window) {
      // From here on the commands for controls, keys, close and shot work on this window.
      state->window = window;
      PrintWindowLine(L"window", window);
      result = 0;
      break;
    }
    if (ProcessEnded(state)) {
      // Read before ReleaseProcess closes the handle.
      DWORD code = ExitCodeOf(state);
      // For wait, the end of the program is a valid result: it prints the same exit line as the
      // exit command and releases the process, so a following exit finds no program. For window
      // and page it is a failure, and the handle is kept.
      if (acceptExit) {
        wchar_t head[64];
        FormatText(head, 64, L"exit %lu", code);
        WriteResult(head, NULL);
        ReleaseProcess(state);
        result = 0;
      } else {
        const wchar_t *display = CanCreateWindows() ? L"" : L" (no display: is DISPLAY set?)";
        FormatText(reason, reasonCap, L"process ended with %lu%ls", code, display);
      }
      break;
    }
    // Tested after the look at the windows and the process, so even a timeout of 0 gets one full
    // look.
    if (GetTickCount() - started >= command->timeoutMs) {
      const wchar_t *display = CanCreateWindows() ? L"" : L" (no display: is DISPLAY set?)";
      if (command->text) {
        FormatText(reason, reasonCap, L"no window with caption '%ls' after %lu ms%ls", command->text,
                   command->timeoutMs, display);
      } else {
        FormatText(reason, reasonCap, L"no window after %lu ms%ls", command->timeoutMs, display);
      }
      break;
    }
    Sleep(POLL_MS);
  }
  HeapFree(GetProcessHeap(), 0, list);
  return result;
}

// Does not use NeedWindow, because a window that has already gone is the success case here. Hiding
// is not enough: IsWindow stays true until the window is destroyed.
static int RunGone(DriverState *state, const Command *command, wchar_t *reason, size_t reasonCap) {
  if (!state->window) {
    FormatText(reason, reasonCap, L"no current window (use window or wait first)");
    return 1;
  }
  DWORD started = GetTickCount();
  while (IsWindow(state->window)) {
    if (GetTickCount() - started >= command->timeoutMs) {
      return Failed(reason, reasonCap, L"the window still exists after %lu ms", command->timeoutMs);
    }
    Sleep(POLL_MS);
  }
  // Cleared so that a later command asks for a new window; Windows can reuse a handle value for
  // another window.
  state->window = NULL;
  WriteResult(L"gone", NULL);
  return 0;
}

static int RunText(const DriverState *state, DWORD id, wchar_t *reason, size_t reasonCap) {
  HWND control = NULL;
  if (NeedControl(state, id, &control, reason, reasonCap)) {
    return 1;
  }
  wchar_t *text = NULL;
  if (ReadControlText(control, &text)) {
    return Failed(reason, reasonCap, L"control %lu does not answer WM_GETTEXT", id);
  }
  wchar_t head[64];
  FormatText(head, 64, L"text %lu", id);
  WriteResult(head, text);
  // ReadControlText hands over a HeapAlloc buffer on success, and it is released here after
  // printing.
  HeapFree(GetProcessHeap(), 0, text);
  return 0;
}

static int RunControls(const DriverState *state, wchar_t *reason, size_t reasonCap) {
  if (NeedWindow(state, reason, reasonCap)) {
    return 1;
  }
  WindowList *list = (WindowList *)HeapAlloc(GetProcessHeap(), 0, sizeof(WindowList));
  if (!list) {
    FormatText(reason, reasonCap, L"out of memory");
    return 1;
  }
  ListControls(state->window, list);
  wchar_t head[HEAD_CAP];
  FormatText(head, HEAD_CAP, L"controls %d", list->count);
  WriteResult(head, NULL);
  for (int i = 0; i < list->count; ++i) {
    HWND control = list->items[i];
    wchar_t className[NAME_CAP];
    wchar_t token[NAME_CAP * 4];
    className[0] = 0;
    GetClassNameW(control, className, NAME_CAP);
    EscapeToken(className, token, NAME_CAP * 4);
    RECT rect = {};
    GetWindowRect(control, &rect);
    // Turns screen coordinates into client coordinates of the current window, treating the
    // rectangle as two points. With the client area at 100,50, a control at 110,70,210,95 is
    // printed as 10,20,110,45.
    MapWindowPoints(NULL, state->window, (POINT *)&rect, 2);
    // Starts at null for each control, so the text of the previous one is never printed or freed
    // again. A control that does not answer gets an empty text and the listing goes on.
    wchar_t *text = NULL;
    ReadControlText(control, &text);
    // The third number is the check state. A button that does not answer shows -1 here, whereas
    // the state command fails on it.
    FormatText(head, HEAD_CAP, L"control %lu %ls %d %d %d %ld,%ld,%ld,%ld",
               (DWORD)GetWindowLongPtrW(control, GWLP_ID), token, IsWindowVisible(control) ? 1 : 0,
               IsWindowEnabled(control) ? 1 : 0, ReadCheckState(control), rect.left, rect.top,
               rect.right, rect.bottom);
    WriteResult(head, text ? text : L"");
    if (text) {
      HeapFree(GetProcessHeap(), 0, text);
    }
  }
  HeapFree(GetProcessHeap(), 0, list);
  return 0;
}

// GetFocus sees the calling thread's focus, so the window's own thread is asked instead.
// GetGUIThreadInfo fails unless cbSize is set.
static int IsFocused(HWND window, HWND control) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  DWORD thread = GetWindowThreadProcessId(window, NULL);
  return GetGUIThreadInfo(thread, &info) && info.hwndFocus == control;
}

static int RunState(const DriverState *state, DWORD id, wchar_t *reason, size_t reasonCap) {
  HWND control = NULL;
  if (NeedControl(state, id, &control, reason, reasonCap)) {
    return 1;
  }
  int checked = ReadCheckState(control);
  if (checked < 0) {
    return Failed(reason, reasonCap, L"control %lu does not answer BM_GETCHECK", id);
  }
  // An edit control's selection (EM_GETSEL packs both ends in its result); 0 and 0
  // for other controls.
  DWORD_PTR selection = 0;
  wchar_t className[16] = L"";
  // A longer class name is cut to 15 characters, which still cannot equal Edit.
  GetClassNameW(control, className, 16);
  if (lstrcmpiW(className, L"Edit") == 0)
    SendMessageTimeoutW(control, EM_GETSEL, 0, 0, SMTO_NORMAL, 5000, &selection);
  wchar_t head[HEAD_CAP];
  // The low word is the start and the high word the end: 0x00050002 prints selstart=2 selend=5.
  FormatText(head, HEAD_CAP, L"state %lu visible=%d enabled=%d checked=%d focused=%d selstart=%u selend=%u", id,
             IsWindowVisible(control) ? 1 : 0, IsWindowEnabled(control) ? 1 : 0, checked,
             IsFocused(state->window, control), (unsigned)LOWORD(selection), (unsigned)HIWORD(selection));
  WriteResult(head, NULL);
  return 0;
}

// A progress bar's position (PBM_GETPOS), asked with a time limit so that a window
// thread that does not answer fails the command instead of blocking the driver.
static int RunPosition(const DriverState *state, DWORD id, wchar_t *reason, size_t reasonCap) {
  HWND control = NULL;
  if (NeedControl(state, id, &control, reason, reasonCap)) {
    return 1;
  }
  DWORD_PTR position = 0;
  // WM_USER + 8 is PBM_GETPOS. The return value tells whether the control answered and the
  // position arrives separately, so position 0 is not taken for a failure. The class is not
  // checked, so the id must belong to a progress bar.
  if (!SendMessageTimeoutW(control, WM_USER + 8, 0, 0, SMTO_NORMAL, 5000, &position)) {
    return Failed(reason, reasonCap, L"control %lu does not answer PBM_GETPOS", id);
  }
  wchar_t head[HEAD_CAP];
  FormatText(head, HEAD_CAP, L"position %lu %lu", id, (unsigned long)position);
  WriteResult(head, NULL);
  return 0;
}

// Posted, not sent: a click that opens a modal loop (a message box, a browser)
// would otherwise keep the driver waiting until that loop ends.
static int RunClick(const DriverState *state, DWORD id, wchar_t *reason, size_t reasonCap) {
  HWND control = NULL;
  // The order matters: NeedControl fills in control, which the second check then reads.
  if (NeedControl(state, id, &control, reason, reasonCap) ||
      NeedClickableButton(control, id, reason, reasonCap)) {
    return 1;
  }
  if (!PostMessageW(control, BM_CLICK, 0, 0)) {
    return Failed(reason, reasonCap, L"cannot post the click (error %lu)", GetLastError());
  }
  wchar_t head[64];
  // Says that the click was posted, not that the program has handled it; a script waits for the
  // effect with a later command.
  FormatText(head, 64, L"clicked %lu", id);
  WriteResult(head, NULL);
  return 0;
}

// Clicks the box when its state differs, as a person would, so that the dialog
// sees the same BN_CLICKED notification; then waits for the state to show.
static int RunCheck(const DriverState *state, const Command *command, wchar_t *reason,
                    size_t reasonCap) {
  HWND control = NULL;
  DWORD id = command->number;
  if (NeedControl(state, id, &control, reason, reasonCap) ||
      NeedClickableButton(control, id, reason, reasonCap)) {
    return 1;
  }
  int checked = ReadCheckState(control);
  // Has to come before the comparison below, where -1 cast to DWORD would simply look like a
  // different state and cause a click.
  if (checked < 0) {
    return Failed(reason, reasonCap, L"control %lu does not answer BM_GETCHECK", id);
  }
  // A box already in the wanted state gets no click, since a click would toggle it away.
  if ((DWORD)checked != command->checked) {
    if (!PostMessageW(control, BM_CLICK, 0, 0)) {
      return Failed(reason, reasonCap, L"cannot post the click (error %lu)", GetLastError());
    }
    DWORD started = GetTickCount();
    for (;;) {
      // Sleeps before the first read, as the posted click needs time to be handled. A read of -1
      // in this loop matches neither 0 nor 1, so polling goes on until the limit.
      Sleep(POLL_MS);
      checked = ReadCheckState(control);
      if ((DWORD)checked == command->checked) {
        break;
      }
      if (GetTickCount() - started >= CHECK_SETTLE_MS) {
        FormatText(reason, reasonCap, L"check box %lu stayed at %d after a click", id, checked);
        return 1;
      }
    }
  }
  wchar_t head[64];
  FormatText(head, 64, L"checked %lu %lu", id, command->checked);
  WriteResult(head, NULL);
  return 0;
}

static int RunSetText(const DriverState *state, const Command *command, wchar_t *reason,
                      size_t reasonCap) {
  HWND control = NULL;
  DWORD id = command->number;
  if (NeedControl(state, id, &control, reason, reasonCap)) {
    return 1;
  }
  DWORD_PTR answer = 0;
  // WM_SETTEXT is a system message whose string Windows carries over to the other process, so a
  // pointer into the driver's line buffer works. The time limit keeps a hung program from blocking
  // the script.
  if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, (LPARAM)command->text, SMTO_NORMAL, 5000,
                           &answer)) {
    return Failed(reason, reasonCap, L"control %lu does not answer WM_SETTEXT", id);
  }
  wchar_t head[64];
  FormatText(head, 64, L"settext %lu", id);
  WriteResult(head, NULL);
  return 0;
}

// To the control that has the focus, as the keyboard would; the dialog's own
// message loop then turns Enter and Escape into its default and cancel buttons.
static int RunKey(const DriverState *state, DWORD vk, wchar_t *reason, size_t reasonCap) {
  if (NeedWindow(state, reason, reasonCap)) {
    return 1;
  }
  // Virtual key codes run from 1 to 0xFE.
  if (vk == 0 || vk > 0xFE) {
    return Failed(reason, reasonCap, L"%lu is not a virtual key", vk);
  }
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  HWND target = state->window;
  DWORD thread = GetWindowThreadProcessId(state->window, NULL);
  // The focus counts if it is the current window or lies inside it. If another window of the same
  // thread has it, or nothing does, the key goes to the current window itself.
  if (GetGUIThreadInfo(thread, &info) && info.hwndFocus &&
      (info.hwndFocus == state->window || IsChild(state->window, info.hwndFocus))) {
    target = info.hwndFocus;
  }
  // Builds lParam as the keyboard would: repeat count 1 in the low word and the scan code in bits
  // 16 to 23. Key up adds bit 30 (was down) and bit 31 (being released). Enter with scan code 0x1C
  // gives 0x001C0001 down and 0xC01C0001 up.
  LPARAM scan = (LPARAM)(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) & 0xFF) << 16;
  LPARAM down = 1 | scan;
  LPARAM up = 1 | scan | ((LPARAM)1 << 30) | ((LPARAM)1 << 31);
  if (!PostMessageW(target, WM_KEYDOWN, vk, down) || !PostMessageW(target, WM_KEYUP, vk, up)) {
    return Failed(reason, reasonCap, L"cannot post the key (error %lu)", GetLastError());
  }
  wchar_t head[64];
  FormatText(head, 64, L"key %lu", vk);
  WriteResult(head, NULL);
  return 0;
}

static int RunClose(const DriverState *state, wchar_t *reason, size_t reasonCap) {
  if (NeedWindow(state, reason, reasonCap)) {
    return 1;
  }
  // The close box sends SC_CLOSE; a dialog turns it into IDCANCEL on its own.
  if (!PostMessageW(state->window, WM_SYSCOMMAND, SC_CLOSE, 0)) {
    return Failed(reason, reasonCap, L"cannot post SC_CLOSE (error %lu)", GetLastError());
  }
  // The message is merely posted and the program may refuse to close. state->window is kept, so
  // that gone can wait for the window to disappear.
  WriteResult(L"closed", NULL);
  return 0;
}

static int RunShot(const DriverState *state, const Command *command, wchar_t *reason,
                   size_t reasonCap) {
  // The shot is tried after the window check passes; whichever of the two fails has filled in the
  // reason.
  if (NeedWindow(state, reason, reasonCap) ||
      SaveWindowShot(state->window, command->path, reason, reasonCap)) {
    return 1;
  }
  WriteResult(L"shot", command->path);
  return 0;
}

static int RunExit(DriverState *state, const Command *command, wchar_t *reason, size_t reasonCap) {
  if (NeedProcess(state, reason, reasonCap)) {
    return 1;
  }
  DWORD started = GetTickCount();
  // The process is tested before the time, so one that has already ended succeeds even with a
  // timeout of 0. A timeout leaves the program running and the state unchanged.
  while (!ProcessEnded(state)) {
    if (GetTickCount() - started >= command->timeoutMs) {
      return Failed(reason, reasonCap, L"the program still runs after %lu ms", command->timeoutMs);
    }
    Sleep(POLL_MS);
  }
  wchar_t head[64];
  // The exit code is read while the handle is still open, before ReleaseProcess.
  FormatText(head, 64, L"exit %lu", ExitCodeOf(state));
  WriteResult(head, NULL);
  ReleaseProcess(state);
  return 0;
}

// Succeeds as well for a program that has ended by itself; nothing is terminated then, just
// released.
static int RunKill(DriverState *state, wchar_t *reason, size_t reasonCap) {
  if (NeedProcess(state, reason, reasonCap)) {
    return 1;
  }
  // Copied because ReleaseProcess sets the pid to 0 before the result line is printed.
  DWORD pid = state->pid;
  if (!ProcessEnded(state)) {
    TerminateProcess(state->process, 1);
    // TerminateProcess returns before the process is gone, so this gives it up to 5 seconds to
    // finish.
    WaitForSingleObject(state->process, 5000);
  }
  ReleaseProcess(state);
  wchar_t head[64];
  FormatText(head, 64, L"killed %lu", pid);
  WriteResult(head, NULL);
  return 0;
}

static int RunPath(const Command *command, wchar_t *reason, size_t reasonCap) {
  wchar_t folder[MAX_PATH + 1];
  folder[0] = 0;
  if (wcscmp(command->path, L"temp") == 0) {
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // When the buffer is too small, GetTempPathW returns the size it needs, so a length above
    // MAX_PATH means that folder was not filled.
    if (length == 0 || length > MAX_PATH) {
      return Failed(reason, reasonCap, L"GetTempPathW failed (error %lu)", GetLastError());
    }
  } else {
    // Reached for any name other than temp; gives the user's documents folder.
    HRESULT hr = SHGetFolderPathW(NULL, CSIDL_PERSONAL, NULL, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(hr)) {
      return Failed(reason, reasonCap, L"SHGetFolderPathW failed (0x%08lx)", (DWORD)hr);
    }
  }
  wchar_t head[64];
  FormatText(head, 64, L"path %ls", command->path);
  WriteResult(head, folder);
  return 0;
}

// The time since the last start: a benchmark's figure from launch to a window, without the
// seconds Wine needs to start the driver itself.
static int RunElapsed(const DriverState *state, wchar_t *reason, size_t reasonCap) {
  // 0 means no start so far, or that the last one failed. The program itself may have ended
  // already.
  if (state->startedAt.QuadPart == 0) {
    FormatText(reason, reasonCap, L"no program started");
    return 1;
  }
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  // Multiplies before dividing to keep the milliseconds: 15,000,000 counts at 10,000,000 per
  // second give 1500, where dividing first would give 1000.
  DWORD ms = (DWORD)((now.QuadPart - state->startedAt.QuadPart) * 1000 / frequency.QuadPart);
  wchar_t head[64];
  FormatText(head, 64, L"elapsed %lu", ms);
  WriteResult(head, NULL);
  return 0;
}

// Passes on the 0 or 1 of the routine it picks. The switch has no default, so a kind without a
// case falls through to the "not implemented" failure at the end.
int RunCommand(DriverState *state, const Command *command, wchar_t *reason, size_t reasonCap) {
  switch (command->kind) {
    case CMD_NONE:
      return 0;
    case CMD_START:
      return RunStart(state, command, reason, reasonCap);
    case CMD_ENV:
      return RunEnv(command, reason, reasonCap);
    case CMD_WINDOW:
    case CMD_PAGE:
      return RunWindowWait(state, command, 0, reason, reasonCap);
    case CMD_WAIT:
      return RunWindowWait(state, command, 1, reason, reasonCap);
    case CMD_GONE:
      return RunGone(state, command, reason, reasonCap);
    case CMD_WINDOWS:
      // Checked here because PrintProcessWindows returns nothing and could not report the missing
      // program.
      if (NeedProcess(state, reason, reasonCap)) {
        return 1;
      }
      PrintProcessWindows(state, L"top", 1);
      return 0;
    case CMD_CAPTION: {
      if (NeedWindow(state, reason, reasonCap)) {
        return 1;
      }
      wchar_t caption[NAME_CAP];
      caption[0] = 0;
      GetWindowTextW(state->window, caption, NAME_CAP);
      WriteResult(L"caption", caption);
      return 0;
    }
    case CMD_TEXT:
      return RunText(state, command->number, reason, reasonCap);
    case CMD_CONTROLS:
      return RunControls(state, reason, reasonCap);
    case CMD_STATE:
      return RunState(state, command->number, reason, reasonCap);
    case CMD_POSITION:
      return RunPosition(state, command->number, reason, reasonCap);
    case CMD_CLICK:
      return RunClick(state, command->number, reason, reasonCap);
    case CMD_CHECK:
      return RunCheck(state, command, reason, reasonCap);
    case CMD_SETTEXT:
      return RunSetText(state, command, reason, reasonCap);
    case CMD_KEY:
      return RunKey(state, command->number, reason, reasonCap);
    case CMD_CLOSE:
      return RunClose(state, reason, reasonCap);
    case CMD_SHOT:
      return RunShot(state, command, reason, reasonCap);
    case CMD_SLEEP: {
      Sleep(command->number);
      wchar_t head[64];
      FormatText(head, 64, L"slept %lu", command->number);
      WriteResult(head, NULL);
      return 0;
    }
    case CMD_EXIT:
      return RunExit(state, command, reason, reasonCap);
    case CMD_KILL:
      return RunKill(state, reason, reasonCap);
    case CMD_PATH:
      return RunPath(command, reason, reasonCap);
    case CMD_ELAPSED:
      return RunElapsed(state, reason, reasonCap);
  }
  FormatText(reason, reasonCap, L"command not implemented");
  return 1;
}

void ReportFailureContext(DriverState *state) {
  // If the program has already ended there is no window to show; its handle then stays in the
  // state for EndLeftoverProcess or the next start to release.
  if (!state->process || ProcessEnded(state)) {
    return;
  }
  PrintProcessWindows(state, L"seen", 0);
  if (state->failShotPath) {
    WindowList *list = (WindowList *)HeapAlloc(GetProcessHeap(), 0, sizeof(WindowList));
    if (list) {
      ListProcessWindows(state->pid, 0, NULL, list);
      // Picks afresh instead of using state->window, so a message box that came up unexpectedly
      // can be the one in the picture.
      HWND window = PickWindow(list);
      // A local buffer: why a screenshot failed is dropped, and the reason for the command's own
      // failure is not touched.
      wchar_t reason[QV_REASON_CAP];
      if (window && SaveWindowShot(window, state->failShotPath, reason, QV_REASON_CAP) == 0) {
        WriteResult(L"failshot", state->failShotPath);
      }
      HeapFree(GetProcessHeap(), 0, list);
    }
  }
  // Comes after the listing and the screenshot, because the windows vanish with the process.
  TerminateProcess(state->process, 1);
  WaitForSingleObject(state->process, 5000);
  ReleaseProcess(state);
}

// The note goes to stderr, so it does not mix with the result lines on stdout.
void EndLeftoverProcess(DriverState *state) {
  if (state->process && !ProcessEnded(state)) {
    wchar_t note[128];
    FormatText(note, 128, L"qvdrive: pid %lu still ran at the end of the script; ended it\n",
               state->pid);
    DWORD written = 0;
    char narrow[128];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, note, -1, narrow, 128, NULL, NULL);
    // The count includes the terminating zero, because the length was given as -1. A result of 1
    // would be an empty text, and bytes - 1 leaves the zero out of the output.
    if (bytes > 1) {
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), narrow, (DWORD)(bytes - 1), &written, NULL);
    }
    TerminateProcess(state->process, 1);
    WaitForSingleObject(state->process, 5000);
  }
  // Also runs for a program that ended by itself, whose handle is still open, and does no harm
  // when none was started.
  ReleaseProcess(state);
}

// qvdrive: drives the windows of a program under test with real Win32 messages,
// one command per script line, for the package and GUI tests that run under Wine.
//
// Usage: qvdrive.exe <script file | -> [<failure screenshot .bmp>]
//   The script is UTF-8, one command per line; "-" reads the commands from stdin
//   as they come (an interactive session). A script file is checked whole before
//   its first command runs. Blank lines and lines starting with # are skipped but
//   counted. Every command prints one result line to stdout (UTF-8, written at
//   once); controls and windows print a count line followed by that many lines.
//   The first command that fails prints "FAIL <line> <reason>"; then, while the
//   program under test still runs, one "seen" line per visible window of it and,
//   when a failure screenshot was named, "failshot <file>"; the program is ended
//   and qvdrive exits with 1. After the last command qvdrive ends a program that
//   still runs (with a note on stderr) and exits with 0.
//
// Arguments are taken as written: paths and texts are never unescaped. Ids and
// keys are decimal or 0x hexadecimal; timeouts are seconds ("10", "0.5"). Free
// text in results (after the fixed fields) has \\, \r, \n, \t and other control
// characters (\xHH) escaped; class names are also escaped as one field (space: \x20).
//
//   start <program> [tail]      "started <pid>"      start a program; quote a path with
//                               blanks; the tail is the rest of its command line, as-is
//   env NAME=VALUE | env NAME   "env <arg>"          set or remove a variable for programs
//                               started later
//   window <s> [caption]        "window <class> <caption>"  wait for a visible, enabled
//                               top-level window of the program (caption exact) and make it
//                               current; foreground first, then an owned one, then topmost
//   page <s> <id> [caption]     "window <class> <caption>"  as window, for a window that holds a
//                               visible control <id> (pages that share a caption differ by it)
//   wait <s>                    "window ..." or "exit <code>"  whichever comes first
//   gone <s>                    "gone"               wait until the current window is destroyed
//   windows                     "windows <n>", n x "top <class> enabled= owned= foreground= current= <caption>"
//   caption                     "caption <text>"
//   text <id>                   "text <id> <text>"   WM_GETTEXT of a control of the current
//                               window (a message box's text is id 65535 = 0xFFFF)
//   controls                    "controls <n>", n x "control <id> <class> <visible> <enabled>
//                               <checked> <left,top,right,bottom> <text>"  (client coordinates)
//   state <id>                  "state <id> visible=<0|1> enabled=<0|1> checked=<0|1|2> focused=<0|1>"
//   position <id>               "position <id> <n>"  a progress bar's position (PBM_GETPOS)
//   click <id>                  "clicked <id>"       post BM_CLICK to a visible, enabled button
//   check <id> <0|1>            "checked <id> <0|1>" click a check box if its state differs
//                               and wait for the new state
//   settext <id> [text]         "settext <id>"       WM_SETTEXT; one blank after the id, the rest
//                               of the line is the text (may be empty)
//   key <vk>                    "key <vk>"           post WM_KEYDOWN and WM_KEYUP to the focused
//                               control of the current window (13 Enter, 27 Escape)
//   close                       "closed"             post WM_SYSCOMMAND SC_CLOSE (the close box)
//   shot <file>                 "shot <file>"        save the current window as the screen shows
//                               it, frame included, as a 24-bit BMP
//   sleep <ms>                  "slept <ms>"
//   exit <s>                    "exit <code>"        wait for the program to end (unsigned code)
//   kill                        "killed <pid>"       TerminateProcess
//   elapsed                     "elapsed <ms>"       milliseconds since the last start began
//                               (measured here, so Wine's start-up of qvdrive is not in it)
//   path temp | path documents  "path <name> <folder>"  GetTempPathW, or CSIDL_PERSONAL
#include "driver.h"
#include "owndesktop.h"
#include <string.h>
#include <wchar.h>

// Raw UTF-8 bytes one line may take: every UTF-16 unit can need three.
enum { RAW_LINE_CAP = QV_LINE_CAP * 3 };
enum { READ_CHUNK = 4096 };

struct LineSource {
  HANDLE handle;
  char *buffer;      // RAW_LINE_CAP + READ_CHUNK bytes
  DWORD length;      // bytes held
  int ended;         // the handle has no more to give
};

enum { LINE_READ = 0, LINE_END = 1, LINE_BAD = 2 };

// Next line without its line break, converted to UTF-16.
static int ReadLine(LineSource *source, wchar_t *line, wchar_t *reason, size_t reasonCap) {
  for (;;) {
    char *newline = (char *)memchr(source->buffer, '\n', source->length);
    if (newline || (source->ended && source->length > 0)) {
      DWORD used = newline ? (DWORD)(newline - source->buffer) : source->length;
      DWORD taken = newline ? used + 1 : used;
      if (used > 0 && source->buffer[used - 1] == '\r') {
        --used;
      }
      int units = 0;
      if (used > 0) {
        units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, source->buffer, (int)used, line,
                                    QV_LINE_CAP - 1);
        if (units <= 0) {
          FormatText(reason, reasonCap, L"line is not valid UTF-8 or too long");
          return LINE_BAD;
        }
      }
      line[units] = 0;
      memmove(source->buffer, source->buffer + taken, source->length - taken);
      source->length -= taken;
      return LINE_READ;
    }
    if (source->ended) {
      return LINE_END;
    }
    if (source->length >= RAW_LINE_CAP) {
      FormatText(reason, reasonCap, L"line too long");
      return LINE_BAD;
    }
    DWORD got = 0;
    if (!ReadFile(source->handle, source->buffer + source->length, READ_CHUNK, &got, NULL) || got == 0) {
      source->ended = 1;
    }
    source->length += got;
  }
}

static void StripByteOrderMark(wchar_t *line) {
  if (line[0] == 0xFEFF) {
    wmemmove(line, line + 1, wcslen(line));
  }
}

static void PrintFailure(int lineNumber, const wchar_t *reason) {
  wchar_t head[64];
  FormatText(head, 64, L"FAIL %d", lineNumber);
  WriteResult(head, reason);
}

// Parses every line of a script file before anything runs, so that a typo
// near the end does not leave a half-driven program behind.
static int CheckScript(LineSource *source, wchar_t *line, wchar_t *reason, size_t reasonCap,
                       int *badLine) {
  int number = 0;
  for (;;) {
    int read = ReadLine(source, line, reason, reasonCap);
    if (read == LINE_END) {
      return 0;
    }
    ++number;
    *badLine = number;
    if (read == LINE_BAD) {
      return 1;
    }
    if (number == 1) {
      StripByteOrderMark(line);
    }
    Command command;
    if (ParseCommand(line, &command, reason, reasonCap)) {
      return 1;
    }
  }
}

static int RunScript(LineSource *source, DriverState *state, wchar_t *line) {
  wchar_t reason[QV_REASON_CAP];
  int number = 0;
  for (;;) {
    reason[0] = 0;
    int read = ReadLine(source, line, reason, QV_REASON_CAP);
    if (read == LINE_END) {
      EndLeftoverProcess(state);
      return 0;
    }
    ++number;
    Command command;
    int failed = read == LINE_BAD;
    if (!failed) {
      if (number == 1) {
        StripByteOrderMark(line);
      }
      failed = ParseCommand(line, &command, reason, QV_REASON_CAP) ||
               RunCommand(state, &command, reason, QV_REASON_CAP);
    }
    if (failed) {
      PrintFailure(number, reason);
      ReportFailureContext(state);
      return 1;
    }
  }
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 2 || argc > 3) {
    PrintFailure(0, L"usage: qvdrive.exe <script file | -> [<failure screenshot .bmp>]");
    return 1;
  }
  int fromStdin = wcscmp(argv[1], L"-") == 0;
  HANDLE handle = fromStdin ? GetStdHandle(STD_INPUT_HANDLE)
                            : CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, NULL);
  if (handle == INVALID_HANDLE_VALUE || handle == NULL) {
    wchar_t reason[QV_REASON_CAP];
    FormatText(reason, QV_REASON_CAP, L"cannot open the script %ls (error %lu)", argv[1],
               GetLastError());
    PrintFailure(0, reason);
    return 1;
  }
  int result = 1;
  char *raw = (char *)HeapAlloc(GetProcessHeap(), 0, RAW_LINE_CAP + READ_CHUNK);
  wchar_t *line = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, QV_LINE_CAP * sizeof(wchar_t));
  if (!raw || !line) {
    PrintFailure(0, L"out of memory");
  } else {
    LineSource source = {handle, raw, 0, 0};
    DriverState state = {};
    state.failShotPath = argc == 3 ? argv[2] : NULL;
    state.desktop = QvUseOwnDesktop();
    wchar_t reason[QV_REASON_CAP];
    int badLine = 0;
    if (!fromStdin && CheckScript(&source, line, reason, QV_REASON_CAP, &badLine)) {
      PrintFailure(badLine, reason);
    } else {
      if (!fromStdin) {
        SetFilePointer(handle, 0, NULL, FILE_BEGIN);
        source.length = 0;
        source.ended = 0;
      }
      result = RunScript(&source, &state, line);
    }
  }
  if (line) {
    HeapFree(GetProcessHeap(), 0, line);
  }
  if (raw) {
    HeapFree(GetProcessHeap(), 0, raw);
  }
  if (!fromStdin) {
    CloseHandle(handle);
  }
  return result;
}

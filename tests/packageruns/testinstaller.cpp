// testinstaller.cpp: a stand-in installer for the package tests of the launch step. It
// tells the test how the package started it and ends as its arguments say.
//
// Records: one JSON object a line, UTF-8, appended to the file QV_TEST_INSTALLER_RECORD
// names (nothing is recorded without it):
//   {"event":"start","command_line":"...","current_directory":"...","image":"..."}
//       as soon as it runs: GetCommandLineW, the current directory, its own file;
//   {"event":"end","exit_code":N,"image_exists":B}
//       just before it ends, with whether its own file is still there.
// Arguments (letter case ignored); every other argument is ignored, so that a test can
// give it an installer's arguments and find them verbatim in the record:
//   /code=N      the exit code, 0 to 4294967295 (default 0)
//   /sleep=MS    sleep MS milliseconds before ending
//   /child=MS    first starts a copy of itself with "/sleep=MS /code=7 child", not waited
//                for, as a bootstrapper hands over to the installer it unpacked
//   /describe=N  records {"event":"describe","error":N,"text":"..."}, the system's own
//                text for error N (FormatMessageW, line breaks at its end left out), and
//                ends: a test compares what a package says of a failure with it
// A /code, /sleep or /describe whose value is no number ends the program with 87
// (ERROR_INVALID_PARAMETER), so that a mistyped test fails instead of passing on 0.
// Held: while the file QV_TEST_INSTALLER_HOLD names does not exist, it waits (at most
// kHoldLimitMs), before the sleep; a test holds it to see what the package does while its
// installer still runs.
#include <windows.h>
#include <shellapi.h>

enum {
  kLineUnits = 4 * 32768,       // a command line of 32767 units, escaped, with the rest
  kLineBytes = 3 * kLineUnits,  // UTF-8 takes at most 3 bytes for one UTF-16 unit
  kPathUnits = 32768,
  kHoldLimitMs = 300000,
  kHoldPollMs = 20,
  kDescriptionUnits = 1024,
  kBadArgument = 87
};

struct RecordLine {
  wchar_t text[kLineUnits];
  size_t used;
  bool overflow; // a part did not fit: the line is not written
};

static RecordLine g_line;
static char g_bytes[kLineBytes];

static void AppendRaw(RecordLine *line, const wchar_t *text) {
  for (; *text != 0; ++text) {
    if (line->used + 1 >= kLineUnits) {
      line->overflow = true;
      return;
    }
    line->text[line->used++] = *text;
  }
  line->text[line->used] = 0;
}

// A JSON string: quotes, backslashes and control characters escaped.
static void AppendString(RecordLine *line, const wchar_t *text) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  AppendRaw(line, L"\"");
  for (; *text != 0; ++text) {
    wchar_t escaped[7] = {*text, 0};
    if (*text == L'"' || *text == L'\\') {
      escaped[0] = L'\\';
      escaped[1] = *text;
      escaped[2] = 0;
    } else if (*text < 0x20) {
      const wchar_t form[7] = {L'\\', L'u', L'0', L'0', kHex[*text >> 4], kHex[*text & 15], 0};
      lstrcpyW(escaped, form);
    }
    AppendRaw(line, escaped);
  }
  AppendRaw(line, L"\"");
}

static void AppendNumber(RecordLine *line, unsigned long value) {
  wchar_t digits[16];
  int at = 15;
  digits[at] = 0;
  do {
    digits[--at] = (wchar_t)(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  AppendRaw(line, digits + at);
}

// Appends the line and a line break to the record file in one write, so that the
// records of two programs never interleave.
static void WriteRecord(RecordLine *line) {
  wchar_t path[kPathUnits];
  DWORD length = GetEnvironmentVariableW(L"QV_TEST_INSTALLER_RECORD", path, kPathUnits);
  if (length == 0 || length >= kPathUnits) return;
  AppendRaw(line, L"\n");
  if (line->overflow) return;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line->text, (int)line->used, g_bytes, kLineBytes, nullptr, nullptr);
  if (bytes <= 0) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, g_bytes, (DWORD)bytes, &written, nullptr);
  CloseHandle(file);
}

static void StartLine(RecordLine *line) {
  line->used = 0;
  line->overflow = false;
  line->text[0] = 0;
}

static void RecordStart(void) {
  static wchar_t folder[kPathUnits], image[kPathUnits];
  DWORD folderLength = GetCurrentDirectoryW(kPathUnits, folder);
  if (folderLength == 0 || folderLength >= kPathUnits) folder[0] = 0;
  DWORD imageLength = GetModuleFileNameW(nullptr, image, kPathUnits);
  if (imageLength == 0 || imageLength >= kPathUnits) image[0] = 0;
  StartLine(&g_line);
  AppendRaw(&g_line, L"{\"event\":\"start\",\"command_line\":");
  AppendString(&g_line, GetCommandLineW());
  AppendRaw(&g_line, L",\"current_directory\":");
  AppendString(&g_line, folder);
  AppendRaw(&g_line, L",\"image\":");
  AppendString(&g_line, image);
  AppendRaw(&g_line, L"}");
  WriteRecord(&g_line);
}

static void RecordEnd(DWORD code) {
  static wchar_t image[kPathUnits];
  DWORD imageLength = GetModuleFileNameW(nullptr, image, kPathUnits);
  bool exists = imageLength != 0 && imageLength < kPathUnits && GetFileAttributesW(image) != INVALID_FILE_ATTRIBUTES;
  StartLine(&g_line);
  AppendRaw(&g_line, L"{\"event\":\"end\",\"exit_code\":");
  AppendNumber(&g_line, code);
  AppendRaw(&g_line, exists ? L",\"image_exists\":true}" : L",\"image_exists\":false}");
  WriteRecord(&g_line);
}

// The value of "/name=..." when argument is that switch (letter case ignored), else null.
static const wchar_t *SwitchValue(const wchar_t *argument, const wchar_t *name) {
  int length = lstrlenW(name);
  if (lstrlenW(argument) < length) return nullptr;
  if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, argument, length, name, length) != CSTR_EQUAL) return nullptr;
  return argument + length;
}

// A decimal number from 0 to 4294967295, nothing else.
static bool ReadNumber(const wchar_t *text, DWORD *value) {
  unsigned long long number = 0;
  if (*text == 0) return false;
  for (; *text != 0; ++text) {
    if (*text < L'0' || *text > L'9') return false;
    number = number * 10 + (unsigned)(*text - L'0');
    if (number > 0xFFFFFFFFull) return false;
  }
  *value = (DWORD)number;
  return true;
}

struct Behaviour {
  DWORD exitCode;
  DWORD sleepMs;
  DWORD childSleepMs;
  bool child;
  bool describe;
  DWORD describedError;
};

// Reads /code=, /sleep= and /describe=; false when one of them holds no number.
static bool ReadBehaviour(Behaviour *behaviour) {
  behaviour->exitCode = 0;
  behaviour->sleepMs = 0;
  behaviour->describe = false;
  behaviour->describedError = 0;
  behaviour->child = false;
  behaviour->childSleepMs = 0;
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return true;
  bool sound = true;
  for (int i = 1; i < count; ++i) {
    const wchar_t *code = SwitchValue(arguments[i], L"/code=");
    const wchar_t *sleep = SwitchValue(arguments[i], L"/sleep=");
    if (code != nullptr && !ReadNumber(code, &behaviour->exitCode)) sound = false;
    if (sleep != nullptr && !ReadNumber(sleep, &behaviour->sleepMs)) sound = false;
    const wchar_t *child = SwitchValue(arguments[i], L"/child=");
    if (child != nullptr) {
      behaviour->child = true;
      if (!ReadNumber(child, &behaviour->childSleepMs)) sound = false;
    }
    const wchar_t *describe = SwitchValue(arguments[i], L"/describe=");
    if (describe != nullptr) {
      behaviour->describe = true;
      if (!ReadNumber(describe, &behaviour->describedError)) sound = false;
    }
  }
  LocalFree(arguments);
  return sound;
}

static void WaitWhileHeld(void) {
  static wchar_t release[kPathUnits];
  DWORD length = GetEnvironmentVariableW(L"QV_TEST_INSTALLER_HOLD", release, kPathUnits);
  if (length == 0 || length >= kPathUnits) return;
  for (DWORD waited = 0; waited < kHoldLimitMs; waited += kHoldPollMs) {
    if (GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES) return;
    Sleep(kHoldPollMs);
  }
}

static void RecordDescription(DWORD error) {
  wchar_t text[kDescriptionUnits];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                kDescriptionUnits, nullptr);
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n')) --length;
  text[length] = 0;
  StartLine(&g_line);
  AppendRaw(&g_line, L"{\"event\":\"describe\",\"error\":");
  AppendNumber(&g_line, error);
  AppendRaw(&g_line, L",\"text\":");
  AppendString(&g_line, text);
  AppendRaw(&g_line, L"}");
  WriteRecord(&g_line);
}

static void StartChild(DWORD sleepMs) {
  static wchar_t image[kPathUnits], line[kPathUnits + 64];
  DWORD length = GetModuleFileNameW(nullptr, image, kPathUnits);
  if (length == 0 || length >= kPathUnits) return;
  wsprintfW(line, L"\"%s\" /sleep=%lu /code=7 child", image, (unsigned long)sleepMs);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(image, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  RecordStart();
  Behaviour behaviour;
  DWORD code = kBadArgument;
  bool sound = ReadBehaviour(&behaviour);
  if (sound && behaviour.describe) {
    RecordDescription(behaviour.describedError);
    code = 0;
  } else if (sound) {
    if (behaviour.child) StartChild(behaviour.childSleepMs);
    WaitWhileHeld();
    if (behaviour.sleepMs != 0) Sleep(behaviour.sleepMs);
    code = behaviour.exitCode;
  }
  RecordEnd(code);
  return (int)code;
}

// winshim.cpp: the Win32 calls of the host shim. Code pages
// other than UTF-8 are read as Latin-1: a fuzz target needs a decoding, not the system's.
#include <windows.h>

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exceptionguard.h"
#include "winshim.h"

namespace {

// The caller's buffer, not a copy. Null makes CreateFileW open real files instead.
const uint8_t *g_bytes;
size_t g_size;
// Changed atomically. Threads and events are not counted.
int g_open; // file handles
// 0 stands for the host's own count.
unsigned g_processors;
// Set by failures in CreateFileW and ReadFile and not cleared by success, so it means something
// only right after one of those has failed.
thread_local DWORD g_lastError;

enum ObjectKind { kMemoryFile, kRealFile, kThread, kEvent };

// The first member of every object behind a handle, so a HANDLE can be read as a ShimObject to
// learn its kind before it is cast to the full type.
struct ShimObject {
  ObjectKind kind;
};

struct ShimFile {
  ShimObject object;
  uint64_t position; // the memory file's
  int fd;            // a real file's
};

// A pthread may be joined only once, while a Win32 thread handle may be waited for repeatedly;
// joined bridges the two.
struct ShimThread {
  ShimObject object;
  pthread_t thread;
  LPTHREAD_START_ROUTINE start;
  void *parameter;
  bool joined;
};

struct ShimEvent {
  ShimObject object;
  pthread_mutex_t lock;
  pthread_cond_t changed;
  bool manualReset, signalled;
};

// Gives null for null, for INVALID_HANDLE_VALUE and for a thread or event handle, so the file
// calls can refuse them all with one test.
ShimFile *AsFile(HANDLE handle) {
  ShimObject *object = (ShimObject *)handle;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return object->kind == kMemoryFile || object->kind == kRealFile ? (ShimFile *)object : nullptr;
}

// A UTF-16 name as the UTF-8 bytes the host's calls take (an unpaired surrogate as U+FFFD).
bool NameToUtf8(LPCWSTR name, char *bytes, size_t size) {
  size_t used = 0;
  for (size_t i = 0; name[i] != 0; i++) {
    uint32_t code = (uint16_t)name[i];
    // Looking one unit ahead stays inside the name, since at worst it reads the terminating zero.
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (code >= 0xD800 && code <= 0xDBFF && (uint16_t)name[i + 1] >= 0xDC00 && (uint16_t)name[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + ((uint16_t)name[i + 1] - 0xDC00);
      i++;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    uint8_t unit[4];
    size_t count = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    static const uint8_t kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    // Fills the continuation bytes from the last to the second, six bits each; what remains goes
    // into the lead byte. U+00E9 takes two bytes: A9 first, then C0 | 3 = C3.
    for (size_t k = count; k-- > 1;) {
      unit[k] = (uint8_t)(0x80 | (code & 0x3F));
      code >>= 6;
    }
    unit[0] = (uint8_t)(kLead[count] | code);
    // Equality is refused too, which keeps one byte free for the terminator.
    if (used + count >= size) return false;
    memcpy(bytes + used, unit, count);
    used += count;
  }
  bytes[used] = 0;
  return true;
}

void *ThreadStart(void *parameter) {
  ShimThread *thread = (ShimThread *)parameter;
  thread->start(thread->parameter);
  return nullptr;
}

void JoinThread(ShimThread *thread) {
  if (!thread->joined) pthread_join(thread->thread, nullptr);
  thread->joined = true;
}

} // namespace

void ShimSetFile(const uint8_t *bytes, size_t size) {
  g_bytes = bytes;
  g_size = size;
}

void ShimSetProcessors(unsigned count) { g_processors = count; }

int ShimOpenHandles(void) { return __atomic_load_n(&g_open, __ATOMIC_SEQ_CST); }

extern "C" {

HANDLE CreateFileW(LPCWSTR name, DWORD, DWORD, void *, DWORD, DWORD, HANDLE) {
  int fd = -1;
  if (g_bytes == nullptr) {
    char path[4096];
    if (!NameToUtf8(name, path, sizeof path) || (fd = open(path, O_RDONLY | O_CLOEXEC)) < 0) {
      g_lastError = ERROR_FILE_NOT_FOUND;
      return INVALID_HANDLE_VALUE;
    }
  }
  // Each open gets a record and position of its own, so several handles can read the same bytes
  // independently. A memory file keeps fd at -1, by which CloseHandle knows there is nothing to
  // close on the host.
  ShimFile *file = new ShimFile{{g_bytes == nullptr ? kRealFile : kMemoryFile}, 0, fd};
  __atomic_add_fetch(&g_open, 1, __ATOMIC_SEQ_CST);
  return file;
}

BOOL ReadFile(HANDLE handle, void *buffer, DWORD size, DWORD *done, void *overlapped) {
  ShimFile *file = AsFile(handle);
  *done = 0;
  if (file == nullptr) return FALSE;
  const OVERLAPPED *at = (const OVERLAPPED *)overlapped;
  // An OVERLAPPED supplies only the 64-bit offset: the read is finished on return and its hEvent
  // is not signalled.
  uint64_t position = at != nullptr ? ((uint64_t)at->OffsetHigh << 32 | at->Offset) : file->position;
  if (file->object.kind == kRealFile) {
    // pread leaves the descriptor's own offset alone; a read without an OVERLAPPED continues from
    // that offset and moves it.
    ssize_t got = at != nullptr ? pread(file->fd, buffer, size, (off_t)position) : read(file->fd, buffer, size);
    if (got < 0) {
      g_lastError = ERROR_READ_FAULT;
      return FALSE;
    }
    *done = (DWORD)got;
    return TRUE;
  }
  // At or past the end the read succeeds with 0 bytes. With 100 bytes, a read of 32 at 90 yields
  // 10.
  uint64_t left = position < g_size ? g_size - position : 0;
  size_t count = size < left ? size : (size_t)left;
  if (count != 0) memcpy(buffer, g_bytes + position, count);
  file->position = position + count;
  *done = (DWORD)count;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER *position, DWORD method) {
  ShimFile *file = AsFile(handle);
  if (file == nullptr || method > FILE_END) return FALSE;
  int64_t moved;
  if (file->object.kind == kRealFile) {
    off_t got = lseek(file->fd, (off_t)distance.QuadPart,
                      method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END);
    if (got < 0) return FALSE;
    moved = got;
  } else {
    int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? (int64_t)file->position : (int64_t)g_size;
    moved = base + distance.QuadPart;
    // A target before the start is refused and the position kept; one past the end is accepted,
    // and reads there give nothing.
    if (moved < 0) return FALSE;
    file->position = (uint64_t)moved;
  }
  if (position != nullptr) position->QuadPart = moved;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER *size) {
  ShimFile *file = AsFile(handle);
  if (file == nullptr) return FALSE;
  if (file->object.kind == kMemoryFile) {
    size->QuadPart = (LONGLONG)g_size;
    return TRUE;
  }
  struct stat facts;
  if (fstat(file->fd, &facts) != 0) return FALSE;
  size->QuadPart = (LONGLONG)facts.st_size;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return FALSE;
  ShimObject *object = (ShimObject *)handle;
  switch (object->kind) {
  case kMemoryFile:
  case kRealFile: {
    ShimFile *file = (ShimFile *)object;
    if (file->fd >= 0) close(file->fd);
    __atomic_sub_fetch(&g_open, 1, __ATOMIC_SEQ_CST);
    delete file;
    return TRUE;
  }
  case kThread: {
    ShimThread *thread = (ShimThread *)object;
    // A thread that was never waited for is detached, so the host reclaims it when it ends; a
    // joined one must not be touched again.
    if (!thread->joined) pthread_detach(thread->thread);
    delete thread;
    return TRUE;
  }
  case kEvent: {
    ShimEvent *event = (ShimEvent *)object;
    pthread_cond_destroy(&event->changed);
    pthread_mutex_destroy(&event->lock);
    delete event;
    return TRUE;
  }
  }
  return FALSE;
}

HANDLE CreateThread(void *, size_t, LPTHREAD_START_ROUTINE start, void *parameter, DWORD, DWORD *id) {
  // The record is complete before the thread starts, because ThreadStart takes the routine and its
  // parameter from it. Stack size and creation flags are ignored, so the thread runs at once.
  ShimThread *thread = new ShimThread{{kThread}, {}, start, parameter, false};
  if (pthread_create(&thread->thread, nullptr, ThreadStart, thread) != 0) {
    delete thread;
    return nullptr;
  }
  if (id != nullptr) *id = 0;
  return thread;
}

HANDLE CreateEventW(void *, BOOL manualReset, BOOL initialState, LPCWSTR) {
  ShimEvent *event = new ShimEvent{{kEvent}, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,
                                   manualReset != FALSE, initialState != FALSE};
  return event;
}

BOOL SetEvent(HANDLE handle) {
  ShimEvent *event = (ShimEvent *)handle;
  if (event == nullptr || event->object.kind != kEvent) return FALSE;
  pthread_mutex_lock(&event->lock);
  event->signalled = true;
  // Wakes every waiter. For an auto-reset event the first to get the lock clears the signal, and
  // the others find it gone and sleep on.
  pthread_cond_broadcast(&event->changed);
  pthread_mutex_unlock(&event->lock);
  return TRUE;
}

// Only INFINITE is waited for: the archive layer waits for nothing else.
DWORD WaitForSingleObject(HANDLE handle, DWORD) {
  ShimObject *object = (ShimObject *)handle;
  if (object == nullptr) return WAIT_FAILED;
  // A thread handle counts as signalled once its routine has returned, so waiting means joining;
  // later waits return at once.
  if (object->kind == kThread) {
    JoinThread((ShimThread *)object);
    return WAIT_OBJECT_0;
  }
  if (object->kind != kEvent) return WAIT_FAILED;
  ShimEvent *event = (ShimEvent *)object;
  pthread_mutex_lock(&event->lock);
  while (!event->signalled) pthread_cond_wait(&event->changed, &event->lock);
  // Cleared while the lock is still held, so one signal of an auto-reset event releases one
  // waiter.
  if (!event->manualReset) event->signalled = false;
  pthread_mutex_unlock(&event->lock);
  return WAIT_OBJECT_0;
}

// Waits for all of them (waitAll is all the archive layer asks for).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL, DWORD milliseconds) {
  // Waiting in turn ends when the last handle is signalled, whatever order they finish in.
  // Auto-reset events are consumed along the way, also when a later handle fails.
  for (DWORD i = 0; i < count; i++)
    if (WaitForSingleObject(handles[i], milliseconds) == WAIT_FAILED) return WAIT_FAILED;
  return WAIT_OBJECT_0;
}

void GetSystemInfo(SYSTEM_INFO *info) {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwPageSize = 4096;
  // A count set by ShimSetProcessors wins; if sysconf cannot tell, one processor is reported.
  info->dwNumberOfProcessors = g_processors != 0 ? g_processors : online > 0 ? (DWORD)online : 1;
}

// The host's physical memory; the address space of a 32-bit process (2 GiB, a quarter
// of it in use), which the stub plans its windows by.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX *status) {
  long pages = sysconf(_SC_PHYS_PAGES), available = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1. No available pages is a valid answer, so only a negative count
  // is refused there.
  if (pages <= 0 || available < 0 || size <= 0) return FALSE;
  status->dwMemoryLoad = 0;
  status->ullTotalPhys = (uint64_t)pages * (uint64_t)size;
  status->ullAvailPhys = (uint64_t)available * (uint64_t)size;
  status->ullTotalPageFile = status->ullTotalPhys;
  status->ullAvailPageFile = status->ullAvailPhys;
  status->ullTotalVirtual = (uint64_t)2 << 30;
  // 3 << 29 is 1.5 GiB, the three quarters of the 2 GiB that are free.
  status->ullAvailVirtual = (uint64_t)3 << 29;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

// Any non-null address serves as the heap handle, as HeapAlloc and HeapFree ignore it.
HANDLE GetProcessHeap(void) { return (HANDLE)&g_processors; }
// The flags are ignored as well, so a block's contents are undefined whatever was asked for.
void *HeapAlloc(HANDLE, DWORD, size_t size) { return malloc(size); }
BOOL HeapFree(HANDLE, DWORD, void *block) {
  free(block);
  return TRUE;
}

DWORD GetLastError(void) { return g_lastError; }

// UTF-8 as Windows decodes it: a sequence that is not valid becomes U+FFFD.
static int DecodeUtf8(const uint8_t *bytes, int size, WCHAR *wide, int units) {
  int count = 0;
  // Counts every unit but stores only those that fit, so the same pass measures when wide is null.
  auto put = [&](uint32_t unit) {
    if (wide != nullptr && count < units) wide[count] = (WCHAR)unit;
    count++;
  };
  for (int i = 0; i < size;) {
    uint8_t lead = bytes[i];
    // C0 and C1 could only begin overlong forms and F5 upwards would exceed U+10FFFF, so they are
    // invalid as leads, like stray continuation bytes.
    int follow = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                 : lead >= 0xF0 && lead <= 0xF4 ? 3 : -1;
    uint32_t code = follow == 0 ? lead : follow == 1 ? lead & 0x1F : follow == 2 ? lead & 0x0F : lead & 0x07;
    bool valid = follow >= 0;
    for (int k = 1; valid && k <= follow; k++) {
      if (i + k >= size || (bytes[i + k] & 0xC0) != 0x80) valid = false;
      else code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, values above U+10FFFF and encoded surrogates.
    // E0 80 80 decodes to 0, below 0x800, and is refused.
    if (!valid || (follow == 2 && code < 0x800) || (follow == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      put(0xFFFD);
      // Only the lead is skipped and decoding resumes at the next byte, so E2 82 41 becomes
      // U+FFFD, U+FFFD, A.
      i++;
      continue;
    }
    // Beyond 16 bits a surrogate pair is written: for U+1F600 the rest is 0xF600, giving D83D and
    // DE00.
    if (code >= 0x10000) {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      put(code);
    }
    i += follow + 1;
  }
  return count;
}

int MultiByteToWideChar(UINT codePage, DWORD, const char *bytes, int size, WCHAR *wide, int units) {
  // The size must be explicit: a negative one, which Windows takes as zero-terminated, is refused.
  if (size < 0 || (wide != nullptr && units <= 0)) return 0;
  const uint8_t *u = (const uint8_t *)bytes;
  // Measured before anything is written, so a buffer that is too small stays untouched.
  int needed = codePage == CP_UTF8 ? DecodeUtf8(u, size, nullptr, 0) : size;
  if (wide == nullptr) return needed;
  if (needed > units) return 0; // as Windows: ERROR_INSUFFICIENT_BUFFER
  if (codePage == CP_UTF8) return DecodeUtf8(u, size, wide, units);
  for (int i = 0; i < size; i++) wide[i] = u[i];
  return size;
}

int GetLocaleInfoW(LCID locale, LCTYPE, LPWSTR data, int units) {
  // Compares only the language half of the locale, not the sort order. The answer is a DWORD,
  // which fills two units; hence the minimum and the result of 2.
  if ((locale & 0xFFFF) != 1033 || units < 2) return 0;
  *(DWORD *)data = 1252;
  return 2;
}

// Folds ASCII letters only; other letters keep their case and so compare as different.
static WCHAR Fold(WCHAR unit) { return unit >= L'a' && unit <= L'z' ? (WCHAR)(unit - 32) : unit; }

int CompareStringOrdinal(LPCWSTR a, int aLength, LPCWSTR b, int bLength, BOOL ignoreCase) {
  // A negative length means the text is zero-terminated.
  if (aLength < 0) for (aLength = 0; a[aLength] != 0; aLength++) {}
  if (bLength < 0) for (bLength = 0; b[bLength] != 0; bLength++) {}
  for (int i = 0; i < aLength && i < bLength; i++) {
    WCHAR x = ignoreCase ? Fold(a[i]) : a[i], y = ignoreCase ? Fold(b[i]) : b[i];
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  // With the common part equal, the shorter text sorts first.
  return aLength == bLength ? CSTR_EQUAL : aLength < bLength ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
  for (DWORD i = 0; i < length; i++) text[i] = Fold(text[i]);
  return length;
}

// The section only counts entries and holds back no other thread, so what it guards must stay with
// one thread.
void InitializeCriticalSection(CRITICAL_SECTION *section) { section->entered = 0; }
void EnterCriticalSection(CRITICAL_SECTION *section) { section->entered++; }
void LeaveCriticalSection(CRITICAL_SECTION *section) { section->entered--; }
}

// The host has no structured exceptions: a fault in the routine ends the process, which
// is what a fuzz target and its sanitizers are to see.
bool RunGuardedWith(GuardedContextRoutine routine, void *context, int *result, DWORD *) {
  *result = routine(context);
  return true;
}

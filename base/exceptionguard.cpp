// exceptionguard.cpp: an i386 exception-registration frame with a handler that unwinds the
// inner frames and jumps back into RunGuarded.
#include "exceptionguard.h"

#if !defined(__i386__)
#error "the exception guard is written for i386 frame-based exception handling"
#endif

// The frame must start with the system's registration record (Next, Handler).
struct GuardFrame {
  GuardFrame *next;
  void *handler;
  void *resume[5]; // __builtin_setjmp buffer
  DWORD code;
};

static GuardFrame *ReadChainHead(void) {
  GuardFrame *head;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

static void WriteChainHead(GuardFrame *head) {
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// RtlUnwind does not preserve ebx, esi and edi on i386, so it is called from a stub
// that keeps them; it unwinds every frame above target and makes target the chain head.
extern "C" void __stdcall QvUnwindTo(void *target, EXCEPTION_RECORD *record);
__asm__(".text\n"
        ".globl _QvUnwindTo@8\n"
        "_QvUnwindTo@8:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %ebx\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  pushl $0\n"       // ReturnValue
        "  pushl 12(%ebp)\n" // ExceptionRecord
        "  pushl $0\n"       // TargetIp: i386 returns to the caller
        "  pushl 8(%ebp)\n"  // TargetFrame
        "  call *__imp__RtlUnwind@16\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebx\n"
        "  popl %ebp\n"
        "  ret $8\n");

extern "C" __attribute__((force_align_arg_pointer, used)) EXCEPTION_DISPOSITION __cdecl
GuardHandler(EXCEPTION_RECORD *record, void *frame, CONTEXT *, void *) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  GuardFrame *guard = (GuardFrame *)frame;
  guard->code = record->ExceptionCode;
  QvUnwindTo(guard, record);
  __builtin_longjmp(guard->resume, 1);
}

// Keeps the reference to RtlUnwind's import so that the unwind stub links.
static void *volatile g_unwindImport = (void *)&RtlUnwind;

__attribute__((noinline)) bool RunGuardedWith(GuardedContextRoutine routine, void *context, int *result,
                                              DWORD *code) {
  (void)g_unwindImport;
  volatile GuardFrame guard;
  guard.handler = (void *)&GuardHandler;
  guard.code = 0;
  guard.next = ReadChainHead();
  WriteChainHead((GuardFrame *)&guard);
  if (__builtin_setjmp((void **)guard.resume) == 0) {
    int value = routine(context);
    WriteChainHead(guard.next);
    *result = value;
    return true;
  }
  // Back from the handler: the unwind left this frame at the head; take it off.
  WriteChainHead(guard.next);
  *code = guard.code;
  return false;
}

static int CallPlainRoutine(void *routine) { return ((GuardedRoutine)routine)(); }

bool RunGuarded(GuardedRoutine routine, int *result, DWORD *code) {
  return RunGuardedWith(CallPlainRoutine, (void *)routine, result, code);
}

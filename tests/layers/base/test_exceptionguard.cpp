// test_exceptionguard.cpp: the structured-exception guard around the package script.
#include <gtest/gtest.h>

#include "corebinding.h"
#include "exceptionguard.h"

namespace {

int ReturnsFive(void) { return 5; }

int WritesThroughNull(void) {
  volatile int *nothing = nullptr;
  *nothing = 1;
  return 1;
}

int RaisesCustom(void) {
  RaiseException(0xE0000123, 0, 0, nullptr);
  return 1;
}

// An exception that the inner frame of a nested guard catches does not reach the outer.
int NestedGuard(void) {
  int inner = 0;
  DWORD code = 0;
  if (RunGuarded(WritesThroughNull, &inner, &code)) return -1;
  return code == EXCEPTION_ACCESS_VIOLATION ? 77 : -2;
}


} // namespace

TEST(ExceptionGuard, ReturnsTheResultOrTheExceptionCode) {
  struct Case {
    const char *what;
    GuardedRoutine routine;
    bool returned;
    int result;
    DWORD code;
  } cases[] = {
      {"normal return", ReturnsFive, true, 5, 0},
      {"access violation", WritesThroughNull, false, 0, 0xC0000005},
      {"raised exception", RaisesCustom, false, 0, 0xE0000123},
      {"nested guard", NestedGuard, true, 77, 0},
  };
  for (int round = 0; round < 2; ++round) { // the guard is reusable on the same thread
    for (const Case &c : cases) {
      int result = 0;
      DWORD code = 0;
      EXPECT_EQ(c.returned, RunGuarded(c.routine, &result, &code)) << c.what;
      if (c.returned)
        EXPECT_EQ(c.result, result) << c.what;
      else
        EXPECT_EQ(c.code, code) << c.what;
    }
  }
}

// A library that lacks an operation is refused as a whole, binding nothing; the real one
// binds, and an operation called through an unbound table faults inside the guard.
TEST(CoreBinding, EveryOperationIsBoundAtOnceOrNone) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  UnbindCoreLibrary();
  EXPECT_FALSE(BindCoreLibrary(kernel));
  int result = 0;
  DWORD code = 0;
  EXPECT_FALSE(RunGuarded([]() { return SetVar(L"A", L"B"); }, &result, &code));
  EXPECT_EQ((DWORD)EXCEPTION_ACCESS_VIOLATION, code);
  HMODULE core = LoadLibraryW(QV_CORE_DLL);
  ASSERT_NE(nullptr, core);
  ASSERT_TRUE(BindCoreLibrary(core));
  FreeLibrary(core); // the binding keeps a reference of its own
  EXPECT_EQ(0, SetVar(L"BOUND", L"yes"));
  EXPECT_STREQ(L"yes", EvalVar(L"%BOUND%"));
}

namespace {

int FaultsOnItsContext(void *context) {
  volatile int *where = (volatile int *)context;
  *where = 1;
  return 1;
}

// A thread's guard catches a fault of its own routine and the thread goes on.
DWORD WINAPI GuardedThread(void *parameter) {
  DWORD *outcome = (DWORD *)parameter;
  int result = 0;
  DWORD code = 0;
  int value = 0;
  bool returned = RunGuardedWith(FaultsOnItsContext, &value, &result, &code);
  bool faulted = RunGuardedWith(FaultsOnItsContext, nullptr, &result, &code);
  *outcome = returned && value == 1 && !faulted ? code : 0;
  return 0;
}

} // namespace

TEST(ExceptionGuard, GuardsARoutineWithAContextOnAnotherThread) {
  DWORD outcome = 0;
  HANDLE thread = CreateThread(nullptr, 0, GuardedThread, &outcome, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
  CloseHandle(thread);
  EXPECT_EQ((DWORD)EXCEPTION_ACCESS_VIOLATION, outcome);
}

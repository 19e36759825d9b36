// test_scriptguard.cpp: the structured-exception guard around the package script.
#include <gtest/gtest.h>

#include "../../qvcore/qvcore.h"
#include "../../runtime/corebinding.h"
#include "../../stub/scriptguard.h"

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

// The binding raises for an operation the loaded library lacks.
int CallsAMissingOperation(void) {
  SetCoreLibraryPath(L"C:\\windows\\system32\\kernel32.dll");
  ResetCoreBinding();
  return InitSFX(nullptr);
}

} // namespace

TEST(ScriptGuard, ReturnsTheResultOrTheExceptionCode) {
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
      {"missing operation", CallsAMissingOperation, false, 0, 0xC000007F},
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
  SetCoreLibraryPath(QV_CORE_DLL);
  ResetCoreBinding();
}

TEST(ScriptGuard, AMissingLibraryRaisesModuleNotFound) {
  SetCoreLibraryPath(L"C:\\no\\such\\QVCore.dll");
  ResetCoreBinding();
  int result = 0;
  DWORD code = 0;
  EXPECT_FALSE(RunGuarded([]() { return SetVar(L"A", L"B"); }, &result, &code));
  EXPECT_EQ(0xC000007Eu, code);
  SetCoreLibraryPath(QV_CORE_DLL);
  ResetCoreBinding();
}

// test_conditions.cpp: condition tests, number texts, environment and version imports.
// Texts are evaluated by the real runtime library.
#include <gtest/gtest.h>

#include <string>

#include "corebinding.h"
#include "conditions.h"
#include "numbertext.h"
#include "variableimports.h"
#include "testutil.h"

namespace {
std::wstring Eval(const wchar_t *text) { return EvalVar(text); }
} // namespace

TEST(Conditions, TestConditionModes) {
  SetVar(L"ONE", L"1");
  SetVar(L"SPACEONE", L" 1");
  struct Case {
    const wchar_t *a, *b;
    int mode;
    bool holds;
  } cases[] = {
      {L"%ONE%", L"1", 0, true},
      {L"%SPACEONE%", L"1", 0, false},
      {L"01", L"1", 0, false},
      {L"%NEVERSET%", L"1", 0, false},
      {L"abc", L"ABC", 0, false},
      {L"9", L"10", 1, true},           // numbers, not texts
      {L"abc", L"abd", 1, true},        // both read as 0: the texts decide
      {L"0", L"abc", 1, true},          // as texts
      {L"5", L"abc", 1, false},         // 5 is not less than 0
      {L"-3", L"-7", 2, true},
      {L"-7", L"-3", 2, false},
      {L"99999999999999999999", L"1", 1, true},  // out of range reads as 0
      {L"99999999999999999999", L"-1", 2, true},
      {L"  +42xyz", L"42", 1, false},   // white space, sign and trailing text
      {L"ABC", L"abc", 3, true},
      {L"\u00C4", L"\u00E4", 3, false}, // only A-Z and a-z fold
      {L"a", L"a", 4, false},
      {L"a", L"a", -1, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.holds, TestCondition(c.a, c.b, c.mode)) << "'" << Eval(c.a).size() << "' mode " << c.mode
                                                       << " case " << (&c - cases);
}

TEST(NumberText, WriteAndReadDecimals) {
  struct Write {
    int value;
    const wchar_t *text;
  } writes[] = {{0, L"0"}, {1033, L"1033"}, {-5, L"-5"}, {INT32_MIN, L"-2147483648"}, {INT32_MAX, L"2147483647"}};
  for (const Write &w : writes) {
    wchar_t text[kNumberTextUnits];
    WriteDecimal(w.value, text);
    EXPECT_STREQ(w.text, text);
  }
  struct Read {
    const wchar_t *text;
    int value;
  } reads[] = {{L"0", 0},     {L" \t\n42", 42},      {L"-17abc", -17},
               {L"+5", 5},    {L"abc", 0},           {L"", 0},
               {L"--5", 0},   {L"99999999999", INT32_MAX}, {L"-99999999999999999999999", INT32_MIN}};
  for (const Read &r : reads) EXPECT_EQ(r.value, ReadDecimal32(r.text)) << r.text;
}

TEST(VariableImports, EnvironmentToVariable) {
  // Longer than the first 4096-unit buffer: copied whole after the second read.
  std::wstring longValue(5000, L'v');
  longValue[4999] = L'!';
  SetEnvironmentVariableW(L"QVTEST_LONG", longValue.c_str());
  EXPECT_TRUE(EnvironmentToVariable(L"QVTEST_LONG", L"LONGVAR"));
  std::vector<wchar_t> buffer(6000);
  EvalVarBuf(L"%LONGVAR%", buffer.data(), (int)(buffer.size() * sizeof(wchar_t)));
  EXPECT_EQ(longValue, std::wstring(buffer.data()));

  // Defined but empty: the variable becomes empty, and the answer is still false.
  SetVar(L"EMPTYVAR", L"before");
  SetEnvironmentVariableW(L"QVTEST_EMPTY", L"");
  EXPECT_FALSE(EnvironmentToVariable(L"QVTEST_EMPTY", L"EMPTYVAR"));
  EXPECT_EQ(L"", Eval(L"%EMPTYVAR%"));

  // Not defined: the variable is left untouched.
  SetVar(L"MISSINGVAR", L"kept");
  EXPECT_FALSE(EnvironmentToVariable(L"QVTEST_NOT_DEFINED", L"MISSINGVAR"));
  EXPECT_EQ(L"kept", Eval(L"%MISSINGVAR%"));

  SetEnvironmentVariableW(L"QVTEST_SHORT", L"C:\\Users\\tester");
  EXPECT_TRUE(EnvironmentToVariable(L"QVTEST_SHORT", L"SHORTVAR"));
  EXPECT_EQ(L"C:\\Users\\tester", Eval(L"%SHORTVAR%"));

  // Stored literal: a "#" or "%" of the environment is part of the value.
  SetEnvironmentVariableW(L"QVTEST_SIGNS", L"C:\\Users\\#Next\\100%TEMPDIR%");
  EXPECT_TRUE(EnvironmentToVariable(L"QVTEST_SIGNS", L"SIGNSVAR"));
  EXPECT_EQ(L"C:\\Users\\#Next\\100%TEMPDIR%", Eval(L"%SIGNSVAR%"));
  SetVar(L"SIGNSSUB", L"%SIGNSVAR%\\sub");
  EXPECT_EQ(L"C:\\Users\\#Next\\100%TEMPDIR%\\sub", Eval(L"%SIGNSSUB%"));
}

TEST(VariableImports, FileVersionToVariable) {
  wchar_t fixture[MAX_PATH];
  GetFullPathNameW(L"versioned.dll", MAX_PATH, fixture, nullptr);
  const wchar_t *expected[] = {L"1", L"2", L"3", L"4", L"0"};
  for (int field = 0; field < 5; ++field) {
    SetVar(L"VERFIELD", L"unset");
    EXPECT_TRUE(FileVersionToVariable(fixture, field, L"VERFIELD")) << field;
    EXPECT_EQ(expected[field], Eval(L"%VERFIELD%")) << field;
  }

  ScratchFolder scratch;
  std::wstring plain = scratch / L"plain.txt";
  ASSERT_TRUE(WriteBytes(plain, {'n', 'o'}));
  SetVar(L"VERFIELD", L"unset");
  EXPECT_FALSE(FileVersionToVariable(plain.c_str(), 0, L"VERFIELD"));
  EXPECT_EQ(L"unset", Eval(L"%VERFIELD%"));
}

// test_processlaunch.cpp: the quoting of command-line arguments, read back the way every
// started program reads them, and what a line that does not fit leaves.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "processlaunch.h"

TEST(ProcessLaunch, QuotedArgumentsReadBackUnchanged) {
  struct Case {
    const wchar_t *argument;
    const wchar_t *written;
  } cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"C:\\Program Files\\Varnel\\", L"\"C:\\Program Files\\Varnel\\\\\""},
      {L"C:\\no\\space\\", L"C:\\no\\space\\"},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"a\\\\b c", L"\"a\\\\b c\""},
      {L"%RTX%\\x y", L"\"%RTX%\\x y\""},
      {L"PROP=\"x y\"", L"\"PROP=\\\"x y\\\"\""},
      {L"\\\\server\\share\\setup.msi", L"\\\\server\\share\\setup.msi"},
  };
  for (const Case &c : cases) {
    wchar_t line[256] = L"program.exe";
    ASSERT_TRUE(AppendQuotedArgument(line, 256, c.argument));
    EXPECT_EQ(std::wstring(L"program.exe ") + c.written, line);
    int count = 0;
    wchar_t **read = CommandLineToArgvW(line, &count);
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(2, count);
    if (count == 2) {
      EXPECT_EQ(std::wstring(c.argument), read[1]);
    }
    LocalFree(read);
  }
}

TEST(ProcessLaunch, ArgumentsInOneLineStayApart) {
  wchar_t line[256] = L"";
  const wchar_t *arguments[] = {L"C:\\Program Files\\msiexec.exe", L"/i", L"D:\\e\\%RTX%\\a b\\inst.msi", L"", L"x\\"};
  for (const wchar_t *argument : arguments) ASSERT_TRUE(AppendQuotedArgument(line, 256, argument));
  EXPECT_STREQ(L"\"C:\\Program Files\\msiexec.exe\" /i \"D:\\e\\%RTX%\\a b\\inst.msi\" \"\" x\\", line);
  int count = 0;
  wchar_t **read = CommandLineToArgvW(line, &count);
  ASSERT_EQ(5, count);
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(arguments[i], read[i]);
  LocalFree(read);
}

TEST(ProcessLaunch, ALineThatDoesNotFitIsLeftAsItWas) {
  // "ab" and a space fit in 8 units with "x y" quoted ("ab \"x y\"" is 8 units and the
  // terminator a ninth): refused, and the line keeps what it held.
  wchar_t line[8] = L"ab";
  EXPECT_FALSE(AppendQuotedArgument(line, 8, L"x y"));
  EXPECT_STREQ(L"ab", line);
  EXPECT_TRUE(AppendQuotedArgument(line, 8, L"xyz"));
  EXPECT_STREQ(L"ab xyz", line);
  // Doubled backslashes count too.
  wchar_t quoted[9] = L"";
  EXPECT_FALSE(AppendQuotedArgument(quoted, 9, L"a b\\\\\\"));
  EXPECT_STREQ(L"", quoted);
}

// test_commandline.cpp: the switches as whole arguments, in any order.
#include <gtest/gtest.h>

#include <vector>

#include "commandline.h"

namespace {

struct LineCase {
  std::vector<const wchar_t *> arguments;
  int result;
  bool silent, launch;
  const wchar_t *destination; // null: none
  const wchar_t *refused;     // null: none
  int policy;
  const wchar_t *log; // null: none
  bool wait;
};

} // namespace

TEST(CommandLine, SwitchesAreWholeArgumentsInAnyOrder) {
  const LineCase cases[] = {
      {{}, kCommandLineOk, false, false, nullptr, nullptr},
      {{L"/s", L"/d", L"C:\\silent\\a"}, kCommandLineOk, true, false, L"C:\\silent\\a", nullptr},
      {{L"/d", L"C:\\silent\\b", L"/s"}, kCommandLineOk, true, false, L"C:\\silent\\b", nullptr},
      {{L"/D", L"C:\\x"}, kCommandLineOk, false, false, L"C:\\x", nullptr},
      {{L"/S", L"/L", L"/d=C:\\eq folder"}, kCommandLineOk, true, true, L"C:\\eq folder", nullptr},
      // A folder that merely contains "/s" or "/d" is a folder, not a switch.
      {{L"/d", L"C:/silent/fwd"}, kCommandLineOk, false, false, L"C:/silent/fwd", nullptr},
      {{L"/d", L"relative\\dir"}, kCommandLineOk, false, false, L"relative\\dir", nullptr},
      {{L"/?"}, kCommandLineHelp, false, false, nullptr, nullptr},
      {{L"/s", L"--HELP"}, kCommandLineHelp, true, false, nullptr, nullptr},
      {{L"-?"}, kCommandLineHelp, false, false, nullptr, nullptr},
      {{L"/h"}, kCommandLineHelp, false, false, nullptr, nullptr},
      // Refused: unknown switches, stray words, /d without a folder.
      {{L"/x"}, kCommandLineRefused, false, false, nullptr, L"/x"},
      {{L"/s", L"/silent"}, kCommandLineRefused, true, false, nullptr, L"/silent"},
      {{L"C:\\stray"}, kCommandLineRefused, false, false, nullptr, L"C:\\stray"},
      {{L"/d"}, kCommandLineRefused, false, false, nullptr, L"/d"},
      {{L"/d", L""}, kCommandLineRefused, false, false, nullptr, L"/d"},
      {{L"/d", L"/s"}, kCommandLineRefused, true, false, nullptr, L"/d"},
      {{L"/d="}, kCommandLineRefused, false, false, nullptr, L"/d="},
      {{L"/?", L"/bogus"}, kCommandLineRefused, false, false, nullptr, L"/bogus"},
      // The overwrite policy and the log.
      {{L"/s", L"/O:Replace"}, kCommandLineOk, true, false, nullptr, nullptr, kPolicyReplace},
      {{L"/o:skip", L"/log=C:\\logs\\run.log", L"/s"}, kCommandLineOk, true, false, nullptr, nullptr, kPolicySkip,
       L"C:\\logs\\run.log"},
      {{L"/o:"}, kCommandLineRefused, false, false, nullptr, L"/o:"},
      {{L"/o:always"}, kCommandLineRefused, false, false, nullptr, L"/o:always"},
      {{L"/log="}, kCommandLineRefused, false, false, nullptr, L"/log="},
      {{L"/d", L"/o:skip"}, kCommandLineRefused, false, false, nullptr, L"/d", kPolicySkip},
      // Waiting for the installer.
      {{L"/s", L"/l", L"/W"}, kCommandLineOk, true, true, nullptr, nullptr, kPolicyAsk, nullptr, true},
      {{L"/w", L"/wait"}, kCommandLineRefused, false, false, nullptr, L"/wait", kPolicyAsk, nullptr, true},
      {{L"/d", L"/w"}, kCommandLineRefused, false, false, nullptr, L"/d", kPolicyAsk, nullptr, true},
      // Reading goes on behind a refused argument: the run still knows it is unattended
      // and where its log goes, and the first refused argument is the one named.
      {{L"/bogus", L"/s", L"/o:skip", L"/log=x.log", L"/worse"}, kCommandLineRefused, true, false, nullptr, L"/bogus",
       kPolicySkip, L"x.log"},
  };
  for (const LineCase &c : cases) {
    std::vector<wchar_t *> arguments;
    for (const wchar_t *argument : c.arguments) arguments.push_back(const_cast<wchar_t *>(argument));
    std::wstring shown;
    for (const wchar_t *argument : c.arguments) shown += std::wstring(L"[") + argument + L"]";
    CommandLine line;
    EXPECT_EQ(c.result, ReadCommandLine((int)arguments.size(), arguments.data(), &line)) << shown;
    EXPECT_EQ(c.silent, line.silent) << shown;
    EXPECT_EQ(c.launch, line.launch) << shown;
    if (c.destination == nullptr)
      EXPECT_EQ(nullptr, line.destination) << shown;
    else
      EXPECT_STREQ(c.destination, line.destination) << shown;
    if (c.refused == nullptr)
      EXPECT_EQ(nullptr, line.refused) << shown;
    else
      EXPECT_STREQ(c.refused, line.refused) << shown;
    EXPECT_EQ(c.policy, line.policy) << shown;
    if (c.log == nullptr)
      EXPECT_EQ(nullptr, line.log) << shown;
    else
      EXPECT_STREQ(c.log, line.log) << shown;
    EXPECT_EQ(c.wait, line.wait) << shown;
    EXPECT_EQ(c.silent && c.policy != kPolicyAsk, IsUnattended(&line)) << shown;
  }
}

// The administrator's switches: /quiet is silent and unattended without a policy; /dir=
// and /args= carry their text as written, and the two destinations exclude each other.
TEST(CommandLine, QuietFolderAndArguments) {
  const std::wstring longest = L"/args=" + std::wstring(kRunArgumentsUnits, L'a');
  const std::wstring tooLong = longest + L"a";
  struct QuietCase {
    std::vector<const wchar_t *> arguments;
    int result;
    bool quiet, unattended;
    const wchar_t *folder, *runArguments, *refused; // null: none
  } cases[] = {
      {{L"/quiet"}, kCommandLineOk, true, true, nullptr, nullptr, nullptr},
      {{L"/QUIET", L"/o:skip", L"/log=x.log"}, kCommandLineOk, true, true, nullptr, nullptr, nullptr},
      {{L"/s"}, kCommandLineOk, false, false, nullptr, nullptr, nullptr},
      {{L"/quiet", L"/dir=C:\\Program Files\\Acme"}, kCommandLineOk, true, true, L"C:\\Program Files\\Acme", nullptr,
       nullptr},
      {{L"/args=INSTALLDIR=\"C:\\a b\" /norestart"}, kCommandLineOk, false, false, nullptr,
       L"INSTALLDIR=\"C:\\a b\" /norestart", nullptr},
      {{L"/args="}, kCommandLineOk, false, false, nullptr, L"", nullptr},
      {{longest.c_str()}, kCommandLineOk, false, false, nullptr, longest.c_str() + 6, nullptr},
      {{tooLong.c_str()}, kCommandLineRefused, false, false, nullptr, nullptr, tooLong.c_str()},
      {{L"/dir="}, kCommandLineRefused, false, false, nullptr, nullptr, L"/dir="},
      {{L"/d", L"C:\\a", L"/dir=C:\\b"}, kCommandLineRefused, false, false, L"C:\\b", nullptr, L"/dir="},
      // The folder behind /d is never one of these switches.
      {{L"/d", L"/quiet"}, kCommandLineRefused, true, true, nullptr, nullptr, L"/d"},
      {{L"/d", L"/args=x"}, kCommandLineRefused, false, false, nullptr, L"x", L"/d"},
      {{L"/quieter"}, kCommandLineRefused, false, false, nullptr, nullptr, L"/quieter"},
  };
  for (const QuietCase &c : cases) {
    std::vector<wchar_t *> arguments;
    std::wstring shown;
    for (const wchar_t *argument : c.arguments) {
      arguments.push_back(const_cast<wchar_t *>(argument));
      shown += std::wstring(L"[") + argument + L"]";
    }
    CommandLine line;
    EXPECT_EQ(c.result, ReadCommandLine((int)arguments.size(), arguments.data(), &line)) << shown;
    EXPECT_EQ(c.quiet, line.quiet) << shown;
    EXPECT_EQ(c.quiet, line.quiet && line.silent) << shown;
    EXPECT_EQ(c.unattended, IsUnattended(&line)) << shown;
    const wchar_t *expected[] = {c.folder, c.runArguments, c.refused};
    const wchar_t *actual[] = {line.folder, line.arguments, line.refused};
    for (int i = 0; i < 3; ++i) {
      if (expected[i] == nullptr)
        EXPECT_EQ(nullptr, actual[i]) << shown << " field " << i;
      else
        EXPECT_STREQ(expected[i], actual[i]) << shown << " field " << i;
    }
  }
}

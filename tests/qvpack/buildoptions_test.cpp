// buildoptions_test.cpp: command lines of "qvpack build" and the parser's verdict on each.
#include <gtest/gtest.h>

#include "pipeline/buildoptions.h"

namespace {

// The options that were given, in a fixed order, so that one string shows a whole parse.
std::string Describe(const BuildOptions &options) {
  const std::pair<const char *, const std::string *> fields[] = {
      {"payload", &options.payloadFolder},  {"stub", &options.stubPath},
      {"core", &options.libraryPath},       {"data", &options.dataFolder},
      {"o", &options.outputPath},           {"title", &options.title},
      {"version", &options.version},        {"maker", &options.maker},
      {"icon", &options.iconPath},          {"dest", &options.destinationFolder},
      {"launch", &options.launchPath},      {"args", &options.launchArguments},
      {"silent", &options.silentLaunchArguments}, {"elevation", &options.elevation},
      {"pkcs12", &options.signPkcs12},      {"cert", &options.signCertificate},
      {"key", &options.signKey},            {"languages", &options.languages},
      {"timestamp", &options.signTimestamp}};
  std::string text;
  for (const auto &field : fields)
    if (!field.second->empty()) text += std::string(text.empty() ? "" : " ") + field.first + "=" + *field.second;
  if (options.noLaunch) text += " no-launch";
  if (options.wait) text += " wait";
  if (options.temporary) text += " temporary";
  for (const std::string &texts : options.texts) text += " texts=" + texts;
  return text;
}

TEST(BuildOptions, EachLineGetsItsVerdict) {
  const std::string noTitle =
      "missing --title TEXT: the package's name in its windows, its file properties and its destination folder";
  const std::string timestampAlone =
      "--sign-timestamp time-stamps a signature: give --sign-pkcs12, or --sign-cert and --sign-key, too";
  struct {
    const char *name;
    std::vector<std::string> arguments;
    int expectedResult;
    std::string expected; // the parse described, or the usage problem
  } cases[] = {
      {"Smallest", {"--payload", "p", "-o", "x.exe", "--title", "T"}, kExitOk, "payload=p o=x.exe title=T"},
      {"EqualsForm",
       {"--payload=p", "-o=x.exe", "--stub=s.exe", "--core=c.dll", "--data=d", "--title=T"},
       kExitOk,
       "payload=p stub=s.exe core=c.dll data=d o=x.exe title=T"},
      // The word after an option is its value, whatever it looks like.
      {"ValuesThatLookLikeOptions", {"--payload", "-o", "-o", "--payload.exe", "--title", "--title"}, kExitOk,
       "payload=-o o=--payload.exe title=--title"},
      {"EqualsInsideAValue",
       {"--payload", "p", "-o", "x.exe", "--title=a=b", "--version", "1.0.0.0", "--maker", "M"},
       kExitOk,
       "payload=p o=x.exe title=a=b version=1.0.0.0 maker=M"},
      {"TheLastOneCounts", {"--payload", "a", "-o", "x.exe", "--payload=b", "--title", "T"}, kExitOk,
       "payload=b o=x.exe title=T"},
      // Windows takes the extension in any letter case.
      {"ExeInCapitals", {"--payload", "p", "-o", "d/SETUP.EXE", "--title", "T"}, kExitOk,
       "payload=p o=d/SETUP.EXE title=T"},
      {"OwnPackage",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--version", "1.2.3.4", "--maker", "M", "--icon", "i.ico",
        "--dest-folder", "D", "--no-launch"},
       kExitOk,
       "payload=p o=x.exe title=T version=1.2.3.4 maker=M icon=i.ico dest=D no-launch"},
      // The arguments are kept as they are written, blanks and quotes and all.
      {"LaunchSettings",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--launch", "s.msi", "--launch-args",
        "/l*v \"C:\\log file.txt\"", "--silent-launch-args=/qn REBOOT=0", "--wait", "--elevation",
        "requireAdministrator"},
       kExitOk,
       "payload=p o=x.exe title=T launch=s.msi args=/l*v \"C:\\log file.txt\" silent=/qn REBOOT=0 "
       "elevation=requireAdministrator wait"},
      {"TemporaryWithTheDefaultTarget",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--temporary", "--elevation=highestAvailable",
        "--elevation=asInvoker"},
       kExitOk,
       "payload=p o=x.exe title=T elevation=asInvoker temporary"},
      {"PemSigning",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--sign-cert", "c.pem", "--sign-key", "k.pem",
        "--sign-timestamp", "HTTPS://tsa.example/rfc3161?x=1"},
       kExitOk,
       "payload=p o=x.exe title=T cert=c.pem key=k.pem timestamp=HTTPS://tsa.example/rfc3161?x=1"},
      {"Pkcs12Signing",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--sign-pkcs12", "s.p12",
        "--sign-timestamp=http://[::1]:8080"},
       kExitOk, "payload=p o=x.exe title=T pkcs12=s.p12 timestamp=http://[::1]:8080"},

      // Language texts are runtime data: no package options needed. A value whose part
      // before "=" does not look like a code is a file name.
      {"LanguagesAndTexts",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--languages", "en,pt-br,zh-CN", "--texts", "./fr=f.txt", "--texts=de=d.txt",
        "--texts", "pt-BR=texts=1.txt"},
       kExitOk, "payload=p o=x.exe title=T languages=en,pt-br,zh-CN texts=./fr=f.txt texts=de=d.txt texts=pt-BR=texts=1.txt"},

      {"Nothing", {}, kExitUsage, "missing --payload DIR"},
      {"NoOutput", {"--payload", "p"}, kExitUsage, "missing -o OUT.exe"},
      {"NoPayload", {"-o", "x.exe"}, kExitUsage, "missing --payload DIR"},
      {"NoTitle", {"--payload", "p", "-o", "x.exe", "--version", "1.0.0.0", "--maker", "M", "--icon", "i.ico"},
       kExitUsage, noTitle},
      {"NotAnExe", {"--payload", "p", "-o", "setup.msi", "--title", "T"}, kExitUsage,
       "-o setup.msi: the package's file name must end in .exe"},
      {"OnlyTheExtension", {"--payload", "p", "-o", "out/.exe", "--title", "T"}, kExitUsage,
       "-o out/.exe: the package's file name must end in .exe"},
      {"AFolder", {"--payload", "p", "-o", "out.exe/", "--title", "T"}, kExitUsage,
       "-o out.exe/: the package's file name must end in .exe"},
      {"ValueMissingAtTheEnd", {"--payload", "p", "-o"}, kExitUsage, "missing value after -o"},
      {"EmptyAfterEquals", {"--payload=", "-o", "x.exe"}, kExitUsage, "empty value for --payload"},
      {"EmptyWord", {"--payload", "", "-o", "x.exe"}, kExitUsage, "empty value for --payload"},
      {"LongerName", {"--payloads", "p", "-o", "x.exe"}, kExitUsage, "unknown argument: --payloads"},
      {"ValueGluedOn", {"--payload", "p", "-ox.exe"}, kExitUsage, "unknown argument: -ox.exe"},
      {"BareWord", {"p", "--payload", "p", "-o", "x.exe"}, kExitUsage, "unknown argument: p"},
      {"FirstProblemWins", {"--bogus", "--payload"}, kExitUsage, "unknown argument: --bogus"},
      {"VersionNotFourNumbers", {"--payload", "p", "-o", "x.exe", "--title", "T", "--version", "3.2"}, kExitUsage,
       "--version 3.2: a version is four numbers from 0 to 65535 with dots between them, such as 3.2.0.0"},
      {"LaunchAndNoLaunch",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--launch", "a.msi", "--no-launch"},
       kExitUsage,
       "--launch and --no-launch exclude each other"},
      {"ArgsWithoutValue", {"--payload", "p", "-o", "x.exe", "--launch-args"}, kExitUsage,
       "missing value after --launch-args"},
      {"ArgsEmpty", {"--payload", "p", "-o", "x.exe", "--launch-args="}, kExitUsage, "empty value for --launch-args"},
      {"LaunchArgsAndNoLaunch",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--no-launch", "--launch-args", "/x"},
       kExitUsage,
       "--launch-args needs something to launch: leave out --no-launch"},
      {"SilentArgsAndNoLaunch",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--silent-launch-args", "/qn", "--no-launch"},
       kExitUsage,
       "--silent-launch-args needs something to launch: leave out --no-launch"},
      {"WaitAndNoLaunch",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--wait", "--no-launch"},
       kExitUsage,
       "--wait needs something to launch: leave out --no-launch"},
      {"TemporaryAndNoLaunch",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--temporary", "--no-launch"},
       kExitUsage,
       "--temporary needs something to launch: leave out --no-launch"},
      {"TemporaryAndDestFolder",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--temporary", "--dest-folder", "D"},
       kExitUsage,
       "--temporary and --dest-folder exclude each other: a temporary package extracts into its work folder"},
      // The manifest's words, exactly: Windows takes no other spelling.
      {"ElevationInOtherCase",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--elevation", "RequireAdministrator"},
       kExitUsage,
       "--elevation RequireAdministrator: give asInvoker, highestAvailable or requireAdministrator"},
      {"ElevationUnknown",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--elevation=admin"},
       kExitUsage,
       "--elevation admin: give asInvoker, highestAvailable or requireAdministrator"},
      {"WaitTakesNoValue",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--wait=1"},
       kExitUsage,
       "unknown argument: --wait=1"},
      {"UnknownLanguage", {"--payload", "p", "-o", "x.exe", "--title", "T", "--languages", "en,xx"}, kExitUsage,
       "--languages en,xx: unknown code xx (known: en, de, fr, es, it, pt-BR, nl, pl, ja, zh-CN)"},
      {"EmptyLanguage", {"--payload", "p", "-o", "x.exe", "--title", "T", "--languages", "en,,de"}, kExitUsage,
       "--languages en,,de: an empty code; give codes separated by commas, such as en,de"},
      {"LanguageTwice", {"--payload", "p", "-o", "x.exe", "--title", "T", "--languages", "en,de,EN"}, kExitUsage,
       "--languages en,de,EN: en is given twice"},
      {"TextsOfAnUnknownLanguage", {"--payload", "p", "-o", "x.exe", "--title", "T", "--texts", "xx-YY=t.txt"}, kExitUsage,
       "--texts xx-YY=t.txt: unknown language code xx-YY (known: en, de, fr, es, it, pt-BR, nl, pl, ja, zh-CN); a "
       "file of that name is ./xx-YY=t.txt"},
      {"TextsWithoutTheFile", {"--payload", "p", "-o", "x.exe", "--title", "T", "--texts", "de="}, kExitUsage,
       "--texts de=: the file is missing after de="},
      {"TwoTextsForOneLanguage", {"--payload", "p", "-o", "x.exe", "--title", "T", "--texts", "de=a.txt", "--texts=DE=b.txt"},
       kExitUsage, "--texts DE=b.txt: a second texts file for German, after a.txt: give one file per language"},
      {"TwoPlainTexts", {"--payload", "p", "-o", "x.exe", "--title", "T", "--texts", "a.txt", "--texts", "b.txt"}, kExitUsage,
       "--texts b.txt: a second texts file for English (no code), after a.txt: give one file per language"},
      {"KeyAlone", {"--payload", "p", "-o", "x.exe", "--title", "T", "--sign-key", "k.pem"}, kExitUsage,
       "--sign-cert and --sign-key go together"},
      {"BothKindsOfSigning",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--sign-pkcs12", "s.p12", "--sign-cert", "c.pem",
        "--sign-key", "k.pem"},
       kExitUsage,
       "sign with --sign-pkcs12 or with --sign-cert and --sign-key, not both"},
      {"TimestampNotHttp",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--sign-pkcs12", "s.p12", "--sign-timestamp", "ftp://tsa"},
       kExitUsage, "--sign-timestamp ftp://tsa: give the service's http:// or https:// address"},
      {"TimestampWithoutHost",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--sign-pkcs12", "s.p12", "--sign-timestamp=https:///ts"},
       kExitUsage, "--sign-timestamp https:///ts: give the service's http:// or https:// address"},
      {"TimestampWithABlank",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--sign-pkcs12", "s.p12", "--sign-timestamp=http://a b"},
       kExitUsage, "--sign-timestamp http://a b: give the service's http:// or https:// address"},
      {"TimestampWithoutSigning",
       {"--payload", "p", "-o", "x.exe", "--title", "T", "--sign-timestamp", "http://tsa.example"}, kExitUsage,
       timestampAlone},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BuildOptions options = BuildOptions();
    std::string message;
    int result = ParseBuildOptions(c.arguments, &options, &message);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(result == kExitOk ? Describe(options) : message, c.expected);
  }
}

} // namespace

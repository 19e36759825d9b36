// buildsummary_test.cpp: the lines a build ends with, for packages that extract, launch and
// wait in their different ways.
#include <gtest/gtest.h>

#include "pipeline/buildpipeline.h"
#include "pipeline/buildsummary.h"

namespace {

TEST(BuildSummary, SaysWhatThePackageIsAndDoes) {
  const PackageSummary plain = {"Varnel 3.2", "3.2.0.0", false, "Varnel Software", "Varnel 3.2", false,
                                "Varnelpkg\\Varnelsetup.msi", "", "", "", false};
  struct {
    const char *name;
    PackageSummary package;
    bool isSigned, isTimestamped;
    std::string lines; // the second and third
  } cases[] = {
      {"Plain", plain, false, false,
       "\"Varnel 3.2\" 3.2.0.0 by Varnel Software, extracts into <chosen folder>\\Varnel 3.2\n"
       "qvpack: then opens Varnelpkg\\Varnelsetup.msi through msiexec /i without arguments\n"},
      {"DefaultsAndNothingToLaunch",
       {"Tools", "1.0.0.0", true, "", "Acme\\Tools 2", false, "", "the payload has no .msi file (...)", "", "", false},
       true, false,
       "\"Tools\" 1.0.0.0 (no --version given), extracts into <chosen folder>\\Acme\\Tools 2\n"
       "qvpack: launches nothing: the payload has no .msi file (...)\n"},
      {"ArgumentsForBoth",
       {"V", "1.2.3.4", false, "M", "V", false, "setup.exe", "", "/log \"a b.txt\"", "/quiet", true}, true, true,
       "\"V\" 1.2.3.4 by M, extracts into <chosen folder>\\V\n"
       "qvpack: then opens setup.exe with \"/log \"a b.txt\"\", in a silent run with \"/quiet\"; waits for it and "
       "ends with its exit code\n"},
      {"AttendedArgumentsAlone", {"V", "1.2.3.4", false, "M", "V", false, "x.MSI", "", "REBOOT=0", "", false}, false,
       false,
       "\"V\" 1.2.3.4 by M, extracts into <chosen folder>\\V\n"
       "qvpack: then opens x.MSI through msiexec /i with \"REBOOT=0\" (in a silent run too)\n"},
      {"Temporary", {"V", "1.2.3.4", false, "", "", true, "Pkg\\V.msi", "", "", "/qn", true}, false, false,
       "\"V\" 1.2.3.4, temporary: extracts into its work folder\n"
       "qvpack: then runs Pkg\\V.msi through msiexec /i without arguments, in a silent run with \"/qn\"; waits for "
       "it and removes the files\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BuildReport report = BuildReport();
    report.layout.overlayStart = 92672;
    report.layout.payloadSize = 3424;
    report.layout.runtimeSize = 46269;
    report.fileLength = 142384;
    report.isSigned = c.isSigned;
    report.isTimestamped = c.isTimestamped;
    report.package = c.package;
    EXPECT_EQ(FormatBuildSummary("out/V.exe", report),
              std::string("qvpack: wrote out/V.exe: overlay at 92672, payload 3424 bytes, runtime 46269 bytes, "
                          "142384 bytes in all") +
                  (c.isSigned ? c.isTimestamped ? ", signed and time-stamped" : ", signed" : "") + "\nqvpack: " +
                  c.lines);
  }
}

} // namespace

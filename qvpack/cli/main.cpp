// main.cpp: the qvpack command line: "build" assembles a package file, "inspect" lists
// one, "verify" reads one the way the stub will. It only dispatches and prints.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pipeline/buildoptions.h"
#include "pipeline/buildpipeline.h"
#include "pipeline/buildsummary.h"
#include "inspect/packagecheck.h"
#include "host/progress.h"

// One line: the help is a command away, and a script's log keeps what went wrong in view.
static int ReportUsage(const std::string &problem) {
  fprintf(stderr, "qvpack: %s; see qvpack --help\n", problem.c_str());
  return kExitUsage;
}

static int ReportFailure(const std::string &message) {
  fprintf(stderr, "qvpack: %s\n", message.c_str());
  return kExitFailure;
}

static int RunBuild(const std::vector<std::string> &arguments) {
  BuildOptions options = BuildOptions();
  std::string message;
  int result = ParseBuildOptions(arguments, &options, &message);
  if (result == kExitUsage) return ReportUsage(message);
  if (FillDefaults(&options, &message) != kExitOk) return ReportFailure(message);
  BuildReport report;
  ProgressLine progress;
  StartProgress(&progress, isatty(STDERR_FILENO) == 1);
  result = BuildPackage(options, &report, &message, &progress);
  ClearProgress(&progress);
  for (const std::string &note : report.notes) fprintf(stderr, "qvpack: note: %s\n", note.c_str());
  if (result != kExitOk) return ReportFailure(message);
  fputs(FormatBuildSummary(options.outputPath, report).c_str(), stdout);
  return kExitOk;
}

static int RunInspect(const char *path) {
  std::string message;
  if (InspectPackage(path, stdout, &message) != 0) return ReportFailure(message);
  return kExitOk;
}

// One line for a sound package; one for each reason the stub would refuse one.
static int RunVerify(const char *path) {
  PackageVerdict verdict;
  if (VerifyPackage(path, true, &verdict) != 0) {
    for (const std::string &fault : verdict.faults) fprintf(stderr, "qvpack: %s: %s\n", path, fault.c_str());
    return kExitFailure;
  }
  printf("qvpack: %s: sound: %s\n", path, DescribeVerdict(verdict).c_str());
  return kExitOk;
}

int main(int argc, char **argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc < 2) return ReportUsage("missing command: build, inspect or verify");
  if (strcmp(argv[1], "inspect") == 0 || strcmp(argv[1], "verify") == 0) {
    if (argc != 3) return ReportUsage(std::string(argv[1]) + " takes one package file");
    return strcmp(argv[1], "inspect") == 0 ? RunInspect(argv[2]) : RunVerify(argv[2]);
  }
  if (strcmp(argv[1], "build") != 0) return ReportUsage(std::string("unknown command: ") + argv[1]);
  std::vector<std::string> arguments(argv + 2, argv + argc);
  for (const std::string &argument : arguments)
    if (argument == "--help") {
      fputs(kUsage, stdout);
      return kExitOk;
    }
  return RunBuild(arguments);
}

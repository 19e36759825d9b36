// main.cpp: the qvpack command line: "build" assembles a package file, "inspect" lists
// one, "verify" reads one the way the stub will. It only dispatches and prints.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pipeline/buildoptions.h"
#include "pipeline/buildpipeline.h"
#include "pipeline/buildsummary.h"
#include "verify/packagecheck.h"
#include "verify/packagejson.h"
#include "host/hostfiles.h"
#include "host/progress.h"
#include "pe/stubresources.h"
#include "pipeline/packagewriter.h"
#include "sevenzip/archives.h"
#include "texts/textcodec.h"
#include "crc32.h"

// One line: the help is a command away, and a script's log keeps what went wrong in view.
static int ReportUsage(const std::string &problem) {
  fprintf(stderr, "qvpack: %s; see qvpack --help\n", ShowableUtf8(problem).c_str());
  return kExitUsage;
}

static int ReportFailure(const std::string &message) {
  fprintf(stderr, "qvpack: %s\n", ShowableLines(message).c_str());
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
  for (const std::string &note : report.notes) fprintf(stderr, "qvpack: note: %s\n", ShowableLines(note).c_str());
  if (result != kExitOk) return ReportFailure(message);
  fputs(ShowableLines(FormatBuildSummary(options.outputPath, report)).c_str(), stdout);
  return kExitOk;
}

static int RunInspect(const char *path, bool json) {
  std::string message;
  if (json) {
    std::string text;
    if (InspectPackageJson(path, &text, &message) != 0) return ReportFailure(message);
    fputs(text.c_str(), stdout);
    return kExitOk;
  }
  if (InspectPackage(path, stdout, &message) != 0) return ReportFailure(message);
  return kExitOk;
}

// One line for a sound package; one for each reason the stub would refuse one. With
// --json the same verdict as one JSON object on standard output.
static int RunVerify(const char *path, bool json) {
  PackageVerdict verdict;
  int result = VerifyPackage(path, true, &verdict);
  if (json) {
    fputs(FormatVerdictJson(path, verdict).c_str(), stdout);
    return result != 0 ? kExitFailure : kExitOk;
  }
  if (result != 0) {
    for (const std::string &fault : verdict.faults)
      fprintf(stderr, "qvpack: %s: %s\n", ShowableUtf8(path).c_str(), ShowableLines(fault).c_str());
    return kExitFailure;
  }
  printf("qvpack: %s: sound: %s\n", ShowableUtf8(path).c_str(), ShowableUtf8(DescribeVerdict(verdict)).c_str());
  return kExitOk;
}

// inspect and verify: [--json] PACKAGE, the option before or after the file.
static int RunReader(const std::string &command, const std::vector<std::string> &arguments) {
  bool json = false;
  std::vector<std::string> files;
  for (const std::string &argument : arguments) {
    if (argument == "--json")
      json = true;
    else if (argument.size() > 1 && argument[0] == '-')
      return ReportUsage("unknown argument: " + argument);
    else
      files.push_back(argument);
  }
  if (files.size() != 1) return ReportUsage(command + " takes one package file");
  return command == "inspect" ? RunInspect(files[0].c_str(), json) : RunVerify(files[0].c_str(), json);
}

// qvpack's own release, and the stub and runtime library a build would take by default:
// where they are, the stub's size and manifest version, the library's size and CRC.
static int RunVersion() {
  printf("qvpack %s\n", QV_RELEASE);
  std::string folder;
  if (GetExecutableFolder(&folder) != 0) return kExitOk;
  std::filesystem::path inputs = FindInstalledFiles(folder);
  std::string stubPath = (inputs / "qvstub.exe").string(), message;
  ByteBuffer image;
  uint32_t overlayStart = 0;
  StubFacts stub;
  if (ReadStubFile(stubPath, &image, &overlayStart, &message) == 0 && ReadStubFacts(image, &stub, &message) == 0)
    printf("stub             %s: %zu bytes, manifest version %s\n", stubPath.c_str(), image.size(),
           stub.manifestVersion.c_str());
  else
    printf("stub             %s: unreadable: %s\n", stubPath.c_str(), message.c_str());
  std::string libraryPath = (inputs / kRuntimeLibraryName).string();
  std::ifstream library(libraryPath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
  if (library.good() || library.eof()) {
    Crc32Prepare();
    printf("runtime library  %s: %zu bytes, CRC %08X\n", libraryPath.c_str(), bytes.size(),
           (unsigned)Crc32Compute(bytes.data(), bytes.size()));
  } else {
    printf("runtime library  %s: missing\n", libraryPath.c_str());
  }
  return kExitOk;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) return RunVersion();
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc < 2) return ReportUsage("missing command: build, inspect or verify");
  if (strcmp(argv[1], "inspect") == 0 || strcmp(argv[1], "verify") == 0)
    return RunReader(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  if (strcmp(argv[1], "build") != 0) return ReportUsage(std::string("unknown command: ") + argv[1]);
  std::vector<std::string> arguments(argv + 2, argv + argc);
  for (const std::string &argument : arguments)
    if (argument == "--help") {
      fputs(kUsage, stdout);
      return kExitOk;
    }
  return RunBuild(arguments);
}

// main.cpp: the qvpack command line: "qvpack build" assembles a package file.
#include <stdio.h>
#include <string.h>

#include <string>

#include "archives.h"
#include "hostfiles.h"
#include "packagewriter.h"

enum { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

static const char kUsage[] =
    "usage: qvpack build --payload DIR [--stub FILE] [--core FILE] [--data DIR] -o OUT.exe\n"
    "  --payload DIR  folder whose content becomes the payload archive\n"
    "  --stub FILE    stub image (default: qvstub.exe beside qvpack)\n"
    "  --core FILE    runtime library (default: QVCore.dll beside qvpack)\n"
    "  --data DIR     folder with the runtime data files (default: runtime/ beside qvpack)\n"
    "  -o OUT.exe     package file to write\n";

struct BuildOptions {
  std::string payloadFolder;
  std::string stubPath;
  std::string libraryPath;
  std::string dataFolder;
  std::string outputPath;
};

static int ReportUsage(const char *problem, const char *detail) {
  fprintf(stderr, "qvpack: %s%s\n%s", problem, detail, kUsage);
  return kExitUsage;
}

static int ReportFailure(const std::string &message) {
  fprintf(stderr, "qvpack: %s\n", message.c_str());
  return kExitFailure;
}

// Accepts "--name value" and "--name=value"; returns 1 when argument is the option.
static int MatchOption(const char *name, int argc, char **argv, int *index, std::string *value, int *usageError) {
  const char *argument = argv[*index];
  size_t length = strlen(name);
  if (strncmp(argument, name, length) != 0) return 0;
  if (argument[length] == '=') {
    *value = argument + length + 1;
  } else if (argument[length] == 0) {
    if (*index + 1 >= argc) {
      *usageError = ReportUsage("missing value after ", name);
      return 1;
    }
    *value = argv[++*index];
  } else {
    return 0;
  }
  if (value->empty()) *usageError = ReportUsage("empty value for ", name);
  return 1;
}

static int ParseBuildOptions(int argc, char **argv, BuildOptions *options) {
  for (int i = 2; i < argc; ++i) {
    int usageError = 0;
    if (MatchOption("--payload", argc, argv, &i, &options->payloadFolder, &usageError) ||
        MatchOption("--stub", argc, argv, &i, &options->stubPath, &usageError) ||
        MatchOption("--core", argc, argv, &i, &options->libraryPath, &usageError) ||
        MatchOption("--data", argc, argv, &i, &options->dataFolder, &usageError) ||
        MatchOption("-o", argc, argv, &i, &options->outputPath, &usageError)) {
      if (usageError) return usageError;
      continue;
    }
    return ReportUsage("unknown argument: ", argv[i]);
  }
  if (options->payloadFolder.empty()) return ReportUsage("missing ", "--payload DIR");
  if (options->outputPath.empty()) return ReportUsage("missing ", "-o OUT.exe");
  return kExitOk;
}

// Defaults come from the folder of the qvpack executable, where the build puts them.
static int FillDefaults(BuildOptions *options) {
  if (!options->stubPath.empty() && !options->libraryPath.empty() && !options->dataFolder.empty())
    return kExitOk;
  std::string folder;
  int error = GetExecutableFolder(&folder);
  if (error) return ReportFailure(std::string("cannot find the folder of qvpack itself: ") + strerror(error));
  if (options->stubPath.empty()) options->stubPath = JoinPath(folder, "qvstub.exe");
  if (options->libraryPath.empty()) options->libraryPath = JoinPath(folder, kRuntimeLibraryName);
  if (options->dataFolder.empty()) options->dataFolder = JoinPath(folder, "runtime");
  return kExitOk;
}

static int BuildPackage(const BuildOptions &options) {
  // The stub is checked first: it is the cheap test, the archives take a while.
  uint32_t overlayStart = 0;
  std::string message;
  if (!IsRegularFile(options.stubPath)) return ReportFailure(options.stubPath + ": the stub is missing or not a file");
  if (CheckStubFile(options.stubPath, &overlayStart, &message) != 0) return ReportFailure(message);
  if (!IsFolder(options.payloadFolder))
    return ReportFailure(options.payloadFolder + ": the payload folder is missing or not a folder");

  std::string tempFolder;
  int error = MakeTempFolder(&tempFolder);
  if (error) return ReportFailure(std::string("cannot create a temporary folder: ") + strerror(error));
  std::string payloadArchive = JoinPath(tempFolder, "payload.7z");
  std::string runtimeArchive = JoinPath(tempFolder, "runtime.7z");
  PackageLayout layout;
  int failed = MakePayloadArchive(options.payloadFolder, payloadArchive, &message);
  if (!failed)
    failed = MakeRuntimeArchive(options.libraryPath, options.dataFolder, tempFolder, runtimeArchive, &message);
  if (!failed) failed = WritePackage(options.stubPath, payloadArchive, runtimeArchive, options.outputPath, &layout, &message);
  RemoveFolderTree(tempFolder);
  if (failed) return ReportFailure(message);
  printf("qvpack: wrote %s: overlay at %u, payload %llu bytes, runtime %llu bytes, %llu bytes in all\n",
         options.outputPath.c_str(), (unsigned)layout.overlayStart, (unsigned long long)layout.payloadSize,
         (unsigned long long)layout.runtimeSize, (unsigned long long)layout.fileLength);
  return kExitOk;
}

int main(int argc, char **argv) {
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc < 2) return ReportUsage("missing command", "");
  if (strcmp(argv[1], "build") != 0) return ReportUsage("unknown command: ", argv[1]);
  BuildOptions options;
  int result = ParseBuildOptions(argc, argv, &options);
  if (result == kExitOk) result = FillDefaults(&options);
  if (result == kExitOk) result = BuildPackage(options);
  return result;
}

// buildpipeline.h: "qvpack build" from its options to a finished package: every input is
// checked first, then the archives are made, the package file written and, when asked,
// signed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "pipeline/buildoptions.h"
#include "pipeline/buildsummary.h"
#include "pipeline/packagewriter.h"
#include "host/progress.h"

// What a build hands back to the command line, which prints it.
struct BuildReport {
  std::vector<std::string> notes; // worth saying but no fault; filled on failure too
  PackageLayout layout;           // of the package as written, before any signature
  uint64_t fileLength;            // of the finished file, its signature included
  bool isSigned;
  bool isTimestamped;
  PackageSummary package;         // what the package is and does
};

// Builds the package that options describe (parsed, defaults filled), with the time in
// SOURCE_DATE_EPOCH when it is set. The output file is written only when everything
// succeeded, and the temporary folder is removed either way. progress (may be null)
// shows the long steps. Returns kExitOk, or kExitFailure with *message.
int BuildPackage(const BuildOptions &options, BuildReport *report, std::string *message,
                 ProgressLine *progress = nullptr);

// buildsummary.cpp: the lines a finished build ends with.
#include "pipeline/buildsummary.h"

#include <strings.h>

#include "pipeline/buildpipeline.h"

static std::string Quoted(const std::string &text) {
  return "\"" + text + "\"";
}

// An installer database is started by the stub as msiexec /i "<file>" <arguments> from
// the system folder, so that the arguments and the exit code are msiexec's.
static bool RunsThroughMsiexec(const PackageSummary &package) {
  const std::string &target = package.launchTarget;
  return target.size() > 4 && strcasecmp(target.c_str() + target.size() - 4, ".msi") == 0;
}

static std::string DescribeLaunch(const PackageSummary &package) {
  if (package.launchTarget.empty()) return "launches nothing: " + package.noLaunchReason;
  std::string text = std::string(package.temporary ? "then runs " : "then opens ") + package.launchTarget;
  if (RunsThroughMsiexec(package)) text += " through msiexec /i";
  const std::string &attended = package.launchArguments, &silent = package.silentLaunchArguments;
  if (attended.empty() && silent.empty())
    text += " without arguments";
  else if (silent.empty())
    text += " with " + Quoted(attended) + " (in a silent run too)";
  else
    text += (attended.empty() ? std::string(" without arguments") : " with " + Quoted(attended)) +
            ", in a silent run with " + Quoted(silent);
  if (package.temporary)
    text += "; waits for it and removes the files";
  else if (package.wait)
    text += "; waits for it and ends with its exit code";
  return text;
}

std::string FormatBuildSummary(const std::string &outputPath, const BuildReport &report) {
  const PackageSummary &package = report.package;
  std::string text = "qvpack: wrote " + outputPath + ": overlay at " + std::to_string(report.layout.overlayStart) +
                     ", payload " + std::to_string(report.layout.payloadSize) + " bytes, runtime " +
                     std::to_string(report.layout.runtimeSize) + " bytes, " + std::to_string(report.fileLength) +
                     " bytes in all";
  if (report.isSigned) text += report.isTimestamped ? ", signed and time-stamped" : ", signed";
  text += "\nqvpack: " + Quoted(package.title) + " " + package.version;
  if (package.versionDefaulted) text += " (no --version given)";
  if (!package.maker.empty()) text += " by " + package.maker;
  if (package.temporary)
    text += ", temporary: extracts into its work folder";
  else
    text += ", extracts into <chosen folder>\\" + package.destinationFolder;
  text += "\nqvpack: " + DescribeLaunch(package) + "\n";
  return text;
}

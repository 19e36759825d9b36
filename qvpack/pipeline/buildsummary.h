// buildsummary.h: what "qvpack build" prints at the end: the file it wrote, and in the
// author's terms what the package is and does.
#pragma once

#include <string>

struct BuildReport;

// What a built package does, for the summary (UTF-8, paths with backslashes).
struct PackageSummary {
  std::string title;
  std::string version;
  bool versionDefaulted;             // no --version: the default one
  std::string maker;                 // empty: none given
  std::string destinationFolder;     // under the folder the user picks (or /d); empty when temporary
  bool temporary;
  std::string launchTarget;          // empty: nothing is launched
  std::string noLaunchReason;        // why nothing is, then
  std::string launchArguments;       // in an attended run
  std::string silentLaunchArguments; // in a silent run; empty: the attended ones
  bool wait;
};

// Three lines, each starting with "qvpack: ": the file written (its layout, whether it is
// signed and time-stamped), the package's name and where it extracts to, and what it
// launches with which arguments, or that it launches nothing and why.
std::string FormatBuildSummary(const std::string &outputPath, const BuildReport &report);

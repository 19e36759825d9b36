// packagestrings.h: what this package is: the destination folder's name, the installer
// the final page launches and how, and the version string, read from the stub's string
// resources (qvpack writes them) with the sample's values as built-in defaults.
#pragma once

#include <windows.h>

#include "textlimits.h"

#ifndef QV_PACKAGE_VERSION
#define QV_PACKAGE_VERSION L"3.2.0.0"
#endif
#define QV_DEFAULT_DESTINATION_FOLDER L"Varnel 3.2"
#define QV_DEFAULT_LAUNCH_TARGET L"Varnelpkg\\Varnelsetup.msi"

struct PackageStrings {
  wchar_t destinationFolder[kPackageStringUnits]; // e.g. "Varnel 3.2"
  wchar_t launchTarget[kPackageStringUnits]; // e.g. "Varnelpkg\Varnelsetup.msi"; empty: nothing to launch
  wchar_t version[64];            // e.g. "3.2.0.0"
  // The installer's arguments, so that the destination, the target and the arguments fit
  // a command line of two path buffers.
  wchar_t launchArguments[kLaunchArgumentsUnits];       // attended runs
  wchar_t silentLaunchArguments[kLaunchArgumentsUnits]; // silent runs; empty: launchArguments
  bool wait;                          // wait for the installer and end with its exit code
  bool temporary;                     // extract into the work folder, launch, wait, remove
};

extern PackageStrings g_package;

// Reads the strings from the stub's resources.
void LoadPackageStrings(HINSTANCE instance);

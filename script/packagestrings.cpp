// packagestrings.cpp: the package's own names and launch settings, from string resources 5 to 11.
#include "packagestrings.h"

#include "packageformat.h"
#include "textbuffer.h"

PackageStrings g_package;

// The string with id, or fallback when the resource has none.
static void LoadOr(HINSTANCE instance, UINT id, wchar_t *out, int capacity, const wchar_t *fallback) {
  if (LoadStringW(instance, id, out, capacity) <= 0) CopyText(out, (size_t)capacity, fallback);
}

// Whether the string with id is "1".
static bool IsSetting(HINSTANCE instance, UINT id) {
  wchar_t value[2];
  return LoadStringW(instance, id, value, 2) == 1 && value[0] == L'1';
}

void LoadPackageStrings(HINSTANCE instance) {
  PackageStrings *p = &g_package;
  LoadOr(instance, kStringDestinationFolder, p->destinationFolder, kPackageStringUnits, QV_DEFAULT_DESTINATION_FOLDER);
  LoadOr(instance, kStringLaunchTarget, p->launchTarget, kPackageStringUnits, QV_DEFAULT_LAUNCH_TARGET);
  LoadOr(instance, kStringVersion, p->version, 64, QV_PACKAGE_VERSION);
  if (lstrcmpW(p->launchTarget, QV_NO_LAUNCH_TARGET) == 0) p->launchTarget[0] = 0;
  LoadOr(instance, kStringLaunchArguments, p->launchArguments, kLaunchArgumentsUnits, L"");
  LoadOr(instance, kStringSilentLaunchArguments, p->silentLaunchArguments, kLaunchArgumentsUnits, L"");
  p->wait = IsSetting(instance, kStringWait);
  p->temporary = IsSetting(instance, kStringTemporary);
}

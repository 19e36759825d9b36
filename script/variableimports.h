// variableimports.h: copies an environment variable or a file's version number into a
// runtime library variable.
#pragma once

// Copies the environment variable environmentName into the variable variableName, stored
// literal (nothing of it is evaluated). True when it was found and copied (a defined but
// empty one sets the variable, gives false).
bool EnvironmentToVariable(const wchar_t *environmentName, const wchar_t *variableName);

// Stores field 0 to 3 (major, minor, build, revision) of path's fixed file version in
// the variable; any other field stores 0. False, and nothing set, when the file has no
// version information.
bool FileVersionToVariable(const wchar_t *path, int field, const wchar_t *variableName);

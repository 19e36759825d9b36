// hostfiles.h: the packer's file-system helpers (temporary folder, copies, sizes).
#pragma once

#include <stdint.h>

#include <string>

// Each returns 0 or an errno value.
int MakeTempFolder(std::string *path);
int RemoveFolderTree(const std::string &path);
// Copies content, mode and access/modification times, like cp -p; target must not exist.
int CopyFileKeepingTimes(const std::string &source, const std::string &target);
int GetFileLength(const std::string &path, uint64_t *length);
// Reads up to capacity bytes from the start of a file; *got is what was there.
int ReadFileHead(const std::string &path, uint8_t *buffer, size_t capacity, size_t *got);

bool IsRegularFile(const std::string &path);
bool IsFolder(const std::string &path);
// The folder that holds the running executable, from /proc/self/exe.
int GetExecutableFolder(std::string *folder);
std::string JoinPath(const std::string &folder, const std::string &name);

// hostfiles.h: what the packer needs of the file system beyond std::filesystem's own calls
// (a private temporary folder, a copy that keeps its time, a file's first bytes, the
// folder of qvpack itself).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

// Each returns 0 or an errno value.
// A new folder (mode 0700) in TMPDIR, or /tmp when TMPDIR is unset or empty.
int MakeTempFolder(std::string *path);
// Copies content, mode and modification time (all of a file's time that 7zz is made to
// store); target must not exist.
int CopyFileKeepingTime(const std::string &source, const std::string &target);
// Reads up to capacity bytes from the start of a file; *got is what was there.
int ReadFileHead(const std::string &path, uint8_t *buffer, size_t capacity, size_t *got);
// Reads a whole regular file of at most maxBytes into *bytes; a larger one sets *tooLarge
// (and returns 0) without reading it.
int ReadSmallFile(const std::string &path, size_t maxBytes, std::vector<uint8_t> *bytes, bool *tooLarge);
// Writes bytes to a new file (mode 0600) and gives it the modification time of the file
// timeSource, so that a file the packer makes from an input dates like that input.
int WriteFileDatedLike(const std::string &path, const std::vector<uint8_t> &bytes, const std::string &timeSource);
// Reads or writes exactly size bytes at offset of an open file (a file that ends before
// them is EIO).
int ReadFileAt(int fd, uint8_t *buffer, size_t size, off_t offset);
int WriteFileAt(int fd, const uint8_t *buffer, size_t size, off_t offset);
// Reads a whole regular file of at most limit bytes (EFBIG when it is larger, EISDIR when
// it is no regular file) and gives its modification time.
int ReadWholeFile(const std::string &path, size_t limit, std::string *bytes, struct timespec *modified);
// The folder that holds the running executable, from /proc/self/exe.
int GetExecutableFolder(std::string *folder);

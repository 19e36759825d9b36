// hostfiles.cpp: the packer's file-system helpers, on std::filesystem where it has the
// call and on POSIX where it has none (mkdtemp, reading a file's head).
#include "host/hostfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

int MakeTempFolder(std::string *path) {
  // TMPDIR as POSIX has it: std::filesystem::temp_directory_path would refuse an empty
  // one and also take TMP, TEMP and TEMPDIR.
  const char *base = getenv("TMPDIR");
  std::string pattern = (fs::path(base && *base ? base : "/tmp") / "qvpack.XXXXXX").string();
  if (!mkdtemp(&pattern[0])) return errno;
  *path = pattern;
  return 0;
}

int CopyFileKeepingTime(const std::string &source, const std::string &target) {
  std::error_code error;
  fs::file_time_type time = fs::last_write_time(source, error);
  if (!error) fs::copy_file(source, target, fs::copy_options::none, error);
  if (!error) fs::last_write_time(target, time, error);
  return error.value();
}

int ReadFileHead(const std::string &path, uint8_t *buffer, size_t capacity, size_t *got) {
  *got = 0;
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int error = 0;
  while (*got < capacity) {
    ssize_t n = read(in, buffer + *got, capacity - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    *got += (size_t)n;
  }
  close(in);
  return error;
}

int ReadWholeFile(const std::string &path, size_t limit, std::string *bytes, struct timespec *modified) {
  bytes->clear();
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat info;
  int error = fstat(in, &info) != 0 ? errno : 0;
  if (!error && !S_ISREG(info.st_mode)) error = EISDIR;
  if (!error && (uint64_t)info.st_size > limit) error = EFBIG;
  if (!error) {
    *modified = info.st_mtim;
    bytes->resize((size_t)info.st_size);
    error = ReadFileAt(in, (uint8_t *)&(*bytes)[0], bytes->size(), 0);
  }
  close(in);
  if (error) bytes->clear();
  return error;
}

int ReadSmallFile(const std::string &path, size_t maxBytes, std::vector<uint8_t> *bytes, bool *tooLarge) {
  bytes->clear();
  *tooLarge = false;
  std::string content;
  struct timespec modified;
  int error = ReadWholeFile(path, maxBytes, &content, &modified);
  if (error == EISDIR) {
    // A folder keeps its name; any other file that is no regular one is refused as such.
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) error = EINVAL;
  }
  if (error == EFBIG) {
    *tooLarge = true;
    return 0;
  }
  if (!error) bytes->assign(content.begin(), content.end());
  return error;
}

int WriteFileDatedLike(const std::string &path, const std::vector<uint8_t> &bytes, const std::string &timeSource) {
  struct stat source;
  if (stat(timeSource.c_str(), &source) != 0) return errno;
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return errno;
  int error = WriteFileAt(out, bytes.data(), bytes.size(), 0);
  struct timespec times[2] = {source.st_mtim, source.st_mtim};
  if (!error && futimens(out, times) != 0) error = errno;
  if (close(out) != 0 && !error) error = errno;
  return error;
}

int GetExecutableFolder(std::string *folder) {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return error.value();
  if (!executable.has_parent_path()) return ENOENT;
  *folder = executable.parent_path().string();
  return 0;
}

int ReadFileAt(int fd, uint8_t *buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, buffer + done, size - done, offset + (off_t)done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO; // the file shrank under us
    done += (size_t)got;
  }
  return 0;
}

int WriteFileAt(int fd, const uint8_t *buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t put = pwrite(fd, buffer + done, size - done, offset + (off_t)done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    done += (size_t)put;
  }
  return 0;
}

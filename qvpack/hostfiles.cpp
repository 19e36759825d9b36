// hostfiles.cpp: file-system helpers of the packer, on plain POSIX calls.
#include "hostfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// Wraps POSIX calls for the packer's work on files and folders: a private temporary folder and its
// removal, copies, sizes, first bytes and path joining. Functions that can fail hand back errno as
// their result, taken right after the failing call, before a later close can change it.
// MakeTempFolder and RemoveFolderTree form a pair around a job and both build their paths with
// JoinPath.
int MakeTempFolder(std::string *path) {
  const char *base = getenv("TMPDIR");
  std::string pattern = JoinPath(base && *base ? base : "/tmp", "qvpack.XXXXXX");
  // mkdtemp writes the chosen name over the X's, so it needs a buffer of its own; *path changes
  // only on success.
  std::string buffer(pattern);
  if (!mkdtemp(&buffer[0])) return errno;
  *path = buffer;
  return 0;
}

// Works depth first, since rmdir takes only an empty folder. An entry that fails does not stop the
// rest.
int RemoveFolderTree(const std::string &path) {
  DIR *folder = opendir(path.c_str());
  if (!folder) return errno;
  int error = 0;
  for (struct dirent *entry = readdir(folder); entry; entry = readdir(folder)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string child = JoinPath(path, entry->d_name);
    struct stat info;
    // lstat looks at a link itself, so a link to a folder inside the tree is unlinked and its
    // target is left alone.
    if (lstat(child.c_str(), &info) != 0) {
      error = errno;
      continue;
    }
    int childError = S_ISDIR(info.st_mode) ? RemoveFolderTree(child) : (unlink(child.c_str()) ? errno : 0);
    if (childError) error = childError;
  }
  closedir(folder);
  // An earlier error is kept, because rmdir would then mostly report that the folder is not empty,
  // which hides the cause.
  if (rmdir(path.c_str()) != 0 && !error) error = errno;
  return error;
}

int CopyFileKeepingTimes(const std::string &source, const std::string &target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int error = 0;
  struct stat info;
  if (fstat(in, &info) != 0) error = errno;
  int out = -1;
  if (!error) {
    // O_EXCL makes an existing target fail with EEXIST. Mode 0600 keeps the content private until
    // fchmod sets the source's mode.
    out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) error = errno;
  }
  std::vector<char> buffer(1 << 16);
  while (!error) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    // write may take fewer bytes than asked, so the rest is offered again; EINTR leaves done as it
    // is and repeats the call.
    for (ssize_t done = 0; done < got && !error;) {
      ssize_t put = write(out, buffer.data() + done, (size_t)(got - done));
      if (put < 0 && errno != EINTR) error = errno;
      if (put > 0) done += put;
    }
  }
  if (!error && fchmod(out, info.st_mode & 07777) != 0) error = errno;
  if (!error) {
    // The times are set after the last write, which would otherwise move the modification time to
    // now.
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (futimens(out, times) != 0) error = errno;
  }
  // close can report a write error that came late, so its result counts for the target; the source
  // was only read.
  if (out >= 0 && close(out) != 0 && !error) error = errno;
  close(in);
  return error;
}

int GetFileLength(const std::string &path, uint64_t *length) {
  struct stat info;
  *length = 0;
  if (stat(path.c_str(), &info) != 0) return errno;
  *length = (uint64_t)info.st_size;
  return 0;
}

int ReadFileHead(const std::string &path, uint8_t *buffer, size_t capacity, size_t *got) {
  *got = 0;
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int error = 0;
  // read may return less than asked before the end of the file, so it repeats until the buffer is
  // full or read gives 0. A file shorter than capacity is no error.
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

bool IsRegularFile(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int GetExecutableFolder(std::string *folder) {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so one byte is held back for it.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length < 0) return errno;
  buffer[length] = 0;
  // For "/opt/x/qvpack" the cut at the last slash leaves "/opt/x". For "/qvpack" it leaves an
  // empty string, which is why that case returns "/".
  char *slash = strrchr(buffer, '/');
  if (!slash) return ENOENT;
  *slash = 0;
  *folder = slash == buffer ? "/" : buffer;
  return 0;
}

std::string JoinPath(const std::string &folder, const std::string &name) {
  // An empty folder gives the bare name, not "/name", so the result stays relative.
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

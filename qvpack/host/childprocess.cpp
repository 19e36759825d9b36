// childprocess.cpp: fork and exec with the output gathered through one pipe.
#include "host/childprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

enum { kExecFailedStatus = 127 };
static const char kCannotRun[] = "qvpack: cannot run the program\n";
static const char kCannotEnter[] = "qvpack: cannot enter the work folder\n";

int64_t MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int RunChildProcess(const std::string &program, const std::vector<std::string> &arguments,
                    const std::string &workFolder, int keepDescriptor, const ChildWatch *watch,
                    ChildResult *result, std::string *message) {
  *result = ChildResult{false, false, 0, 0, false, std::string()};
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    *message = "cannot create a pipe for " + program + ": " + strerror(errno);
    return 1;
  }
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) {
    *message = "cannot start " + program + ": " + strerror(errno);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return 1;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    if (keepDescriptor >= 0) fcntl(keepDescriptor, F_SETFD, 0);
    if (chdir(workFolder.c_str()) != 0) {
      (void)!write(2, kCannotEnter, sizeof kCannotEnter - 1);
      _exit(kExecFailedStatus);
    }
    execvp(program.c_str(), argv.data());
    (void)!write(2, kCannotRun, sizeof kCannotRun - 1);
    _exit(kExecFailedStatus);
  }
  close(pipeEnds[1]);
  // Without a watch the read blocks until the child closes its output; with one, poll
  // wakes up every interval to ask the watch whether to go on.
  const int64_t started = MonotonicMilliseconds();
  int64_t nextTick = started + (watch ? watch->intervalMs : 0);
  char buffer[4096];
  for (;;) {
    if (watch) {
      int64_t now = MonotonicMilliseconds();
      if (now >= nextTick) {
        nextTick = now + watch->intervalMs;
        if (watch->tick(watch->context, result->output, now - started) != 0) {
          kill(child, SIGKILL); // our own child, by its id
          result->stopped = true;
          break;
        }
      }
      struct pollfd ready = {pipeEnds[0], POLLIN, 0};
      int wait = (int)(nextTick - now > 0 ? nextTick - now : 0);
      int polled = poll(&ready, 1, wait);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) break;
      if (polled == 0) continue;
    }
    ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result->output.append(buffer, (size_t)got);
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result->exited = WIFEXITED(status) && !result->stopped;
  result->exitCode = result->exited ? WEXITSTATUS(status) : 0;
  result->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result->started = result->stopped || !(result->exited && result->exitCode == kExecFailedStatus &&
                                         result->output.find(kCannotRun) != std::string::npos);
  return 0;
}

bool IsOnPath(const std::string &program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char *path = getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

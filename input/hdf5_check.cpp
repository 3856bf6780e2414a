// Checking an HDF5 scan in a child process (see hdf5_check.h).
#include "input/hdf5_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "input/hdf5_scan_file.h"

namespace h5scan {
namespace {

bool OpenAndCheck(const std::string& file, const std::string& group, std::string* line) {
  try {
    return ScanFile::Open(file, group, line) != nullptr;
  } catch (const std::bad_alloc&) {
    *line = BadScanLine(file, "its objects do not fit in memory.");
    return false;
  }
}

}  // namespace

std::string CheckInChild(const std::string& file, const std::string& group) {
  return CheckInChild(file, group, OpenAndCheck, kCheckSeconds);
}

std::string CheckInChild(const std::string& file, const std::string& group, Check check, unsigned seconds) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return BadScanLine(file, "the file cannot be checked (no process).");
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return BadScanLine(file, "the file cannot be checked (no process).");
  }
  if (child == 0) {
    // The child: its line (if any) to the pipe, then gone without running any exit
    // handler of the parent's.
    close(pipe_fds[0]);
    // A crash ends the child by its signal, whatever handler the process had set up
    // (an interpreter's fault handler, a sanitizer's report).
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) signal(sig, SIG_DFL);
    alarm(seconds);
    std::string line;
    const bool ok = check(file, group, &line);
    if (!ok) {
      const char* p = line.data();
      std::size_t left = line.size();
      while (left > 0) {
        const ssize_t n = write(pipe_fds[1], p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    _exit(ok ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string line;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (line.size() < 65536) line.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return BadScanLine(file, "the file cannot be checked (no process).");
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGALRM)
      return BadScanLine(file, "the HDF5 library did not finish reading the file in " + std::to_string(seconds) +
                                   " s.");
    return BadScanLine(file, "the HDF5 library crashed reading the file (signal " +
                                 std::to_string(WTERMSIG(status)) + ").");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (!line.empty()) return line;
  return BadScanLine(file, "the HDF5 library failed reading the file.");
}

}  // namespace h5scan

// fork, exec and wait, with the child's standard output redirected.
#include "cluster/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

// The pointers point into args' own strings, so args must outlive the result; the closing null is
// what execvp needs, and building it before fork keeps allocation out of the child.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::optional<int> Wait(pid_t pid) {
  int status = 0;
  // A signal interrupting waitpid only retries it; any other error gives nothing.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As shells report it: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

// Only async-signal-safe calls between fork and exec; 127 when exec fails.
[[noreturn]] void Exec(const std::vector<char*>& argv, int out_fd, int in_fd) {
  // dup2 clears close-on-exec on the copy, so the redirected descriptor survives exec while the
  // originals, opened with O_CLOEXEC, do not.
  if (out_fd >= 0 && dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
  if (in_fd >= 0 && dup2(in_fd, STDIN_FILENO) < 0) _exit(127);
  execvp(argv[0], argv.data());
  // execvp returns only on failure; _exit skips exit handlers and the stdio buffers copied from
  // the parent.
  _exit(127);
}

}  // namespace

std::optional<int> RunChild(const std::vector<std::string>& args, std::string* out) {
  const std::vector<char*> argv = Argv(args);
  int pipe_fds[2] = {-1, -1};
  if (out && pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) {
    if (out) close(pipe_fds[0]), close(pipe_fds[1]);
    return std::nullopt;
  }
  if (pid == 0) Exec(argv, out ? pipe_fds[1] : -1, -1);
  if (out) {
    // The parent's write end must close, or read would never see end of file and would block after
    // the child ends.
    close(pipe_fds[1]);
    char buf[4096];
    for (;;) {
      const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
      if (n > 0) {
        out->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(pipe_fds[0]);
  }
  // The wait comes only after the pipe is drained: a child writing more than the pipe holds would
  // otherwise block, and neither side would move.
  const std::optional<int> status = Wait(pid);
  // exec failing in the child reads as "not started" only when nothing ran.
  return status;
}

std::optional<int> RunChildToFile(const std::vector<std::string>& args, const std::string& out_path) {
  const std::vector<char*> argv = Argv(args);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0) return std::nullopt;
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // When /dev/null cannot be opened, pid is set to -1 so that no child is started and the failure
  // path below runs.
  const pid_t pid = in_fd < 0 ? -1 : fork();
  if (pid == 0) Exec(argv, out_fd, in_fd);
  // The parent closes its copies whether or not fork succeeded; the child has its own.
  close(out_fd);
  if (in_fd >= 0) close(in_fd);
  if (pid < 0) return std::nullopt;
  return Wait(pid);
}

std::string ShellQuoted(const std::string& word) {
  // An empty word is never plain, so it comes out as ''.
  bool plain = !word.empty();
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    plain = plain && ok;
  }
  if (plain) return word;
  std::string quoted = "'";
  // A single quote closes the quoting, is escaped, and reopens it: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

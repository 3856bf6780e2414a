/*
 * Starts a built program in a forked child with its standard streams sent to pipes, a file or
 * /dev/null, and collects what it prints until both output pipes close. The child clears every
 * program variable before applying the caller's settings, so a run sees only what the test asks
 * for. The parent first writes all of standard input, then polls standard output and standard
 * error. It sends the optional stop signal once enough output lines and the delay have passed, and
 * SIGKILL at the time limit. Last, it reaps the child and records its exit status or terminating
 * signal.
 */
#include "tests/support/run_program.h"
#include "tests/support/program_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace {
// One read per call, so one poll loop can serve both pipes. End of file, or any error other than
// EINTR, marks the pipe closed, and the caller's loop ends once both are closed.
void ReadInto(int fd, std::string& sink, bool& open) {
  char buf[65536];
  ssize_t got = read(fd, buf, sizeof buf);
  if (got > 0) {
    sink.append(buf, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    open = false;
  }
}
}  // namespace

std::string ProgramPath(const std::string& name) { return std::string(QUELMO_BIN_DIR) + "/" + name; }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) throw std::runtime_error("pipe");
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argv_text's strings, so argv_text must stay alive and unchanged until execv.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Cleared first so that options.env, applied after, wins; a nullopt value unsets the variable
    // instead.
    ClearProgramVariables();
    for (const auto& [name, value] : options.env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    if (options.file_size_limit) {
      // The soft and hard limits are both set to the given size.
      struct rlimit lim{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (options.stdin_text) {
      dup2(in_pipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // When the file cannot be created or truncated, it is opened for writing as it stands.
      if (fd < 0) fd = open(options.stdout_path.c_str(), O_WRONLY);
      dup2(fd, 1);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    // Closed only after standard error is redirected, so the program starts without descriptor 1
    // but still reports on the pipe.
    if (options.stdout_closed) close(1);
    // The child must drop every pipe end once duplicated: a write end left open here would keep
    // the parent from ever seeing end of file.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      close(fd);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails, so the result shows status 127.
    _exit(127);
  }
  // Closing the parent's copies of the write ends lets reads return 0 once the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  // Feed standard input first; the programs read their log before writing anything.
  signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, a child that exits without reading makes write fail instead of killing
  // the test, and the loop stops there.
  if (options.stdin_text) {
    const std::string& text = *options.stdin_text;
    size_t done = 0;
    while (done < text.size()) {
      ssize_t put = write(in_pipe[1], text.data() + done, text.size() - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
  }
  // Gives the child end of file on standard input.
  close(in_pipe[1]);

  RunResult result;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + options.time_limit;
  std::optional<Clock::time_point> stop_at;
  // With no stop signal, stop_sent starts true, so no stop is ever sent.
  bool stop_sent = options.stop_signal == 0, killed = false;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // stop_at is set once, on the first pass where out holds stop_after_lines newlines; with
    // stop_after_lines 3 and a delay of 500 µs, the pass after the third newline sets it to now +
    // 500 µs.
    if (!stop_sent && !stop_at &&
        std::count(result.out.begin(), result.out.end(), '\n') >= options.stop_after_lines)
      stop_at = Clock::now() + options.stop_delay;
    const Clock::time_point now = Clock::now();
    if (stop_at && !stop_sent && now >= *stop_at) {
      kill(pid, options.stop_signal);
      stop_sent = true;
    }
    if (!killed && now >= deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Before the kill, poll sleeps until the deadline or the stop time, whichever comes first;
    // after it, poll wakes every second until the pipes close. The wait is rounded up so poll does
    // not wake just short of the moment.
    Clock::time_point wake = killed ? now + std::chrono::seconds(1) : deadline;
    if (stop_at && !stop_sent) wake = std::min(wake, *stop_at);
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(std::max<long long>(wait_ms, 0))) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // POLLHUP and POLLERR also trigger a read, whose 0 or error marks the pipe closed.
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) ReadInto(out_pipe[0], result.out, out_open);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadInto(err_pipe[0], result.err, err_open);
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // status stays -1 for a run ended by a signal.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

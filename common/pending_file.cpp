// The pending file's path sits in a fixed buffer and its life is a small state
// machine on one lock-free atomic, so that a signal handler or a failing thread
// can remove the file while the writer thread runs:
//
//   Idle  -> Busy  (writer: creating)     Busy -> Live (created) or Idle (not)
//   Live  -> Busy  (writer: renaming or removing)              Busy -> Idle
//   any   -> Dying (remover)   Live: remover unlinks, then Done
//                              Idle, Done: nothing to remove, Done
//                              Busy, Dying: remover waits for Done
//
// A writer step that finds the state taken over by a remover finishes its own
// cleanup (removes a file it has just created), sets Done and waits for the end
// of the process. While Busy the writer's thread blocks the stop signals, so a
// remover that waits for Done never runs on the thread it waits for.
#include "common/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum State : int { kIdle, kBusy, kLive, kDying, kDone };
static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");

std::atomic<int> state{kIdle};
char pending_path[4096];  // written only while Busy, by the writer

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// The stop signals stay pending on this thread while an object lives.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// The process is ending on another thread; this one only waits for it.
[[noreturn]] void WaitForTheEnd() {
  for (;;) pause();
}

void EnterBusy(int from) {
  int expected = from;
  if (!state.compare_exchange_strong(expected, kBusy)) WaitForTheEnd();
}

// file_exists: the pending path names a file this writer created.
void LeaveBusy(int to, bool file_exists) {
  int expected = kBusy;
  if (state.compare_exchange_strong(expected, to)) return;
  // A remover took over while we were busy and waits for us.
  if (file_exists) unlink(pending_path);
  state.store(kDone);
  WaitForTheEnd();
}

void SleepBriefly() {
  const timespec pause_time{0, 1000000};
  nanosleep(&pause_time, nullptr);
}

void OnStopSignal(int sig) {
  const int saved_errno = errno;
  RemovePendingFile();
  // End with the signal's own status: default action, signal raised again. It
  // is blocked while this handler runs and strikes as soon as it returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  raise(sig);
  errno = saved_errno;
}

}  // namespace

int CreatePendingFile(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= sizeof pending_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  StopSignalsBlocked blocked;
  EnterBusy(kIdle);
  std::memcpy(pending_path, path, length + 1);
  const int fd = open(pending_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const int open_errno = errno;
  LeaveBusy(fd >= 0 ? kLive : kIdle, fd >= 0);
  errno = open_errno;
  return fd;
}

bool CommitPendingFile(const char* final_path) {
  StopSignalsBlocked blocked;
  EnterBusy(kLive);
  const bool renamed = rename(pending_path, final_path) == 0;
  if (!renamed) unlink(pending_path);
  LeaveBusy(kIdle, false);
  return renamed;
}

int CreatePendingFileBeside(const char* final_path) {
  const std::string_view path = final_path;
  const std::size_t slash = path.rfind('/');
  const std::string_view dir =
      slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
  static unsigned counter = 0;  // one writer at a time
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string temp = std::string(dir) + ".quelmo-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter++) + ".part";
    const int fd = CreatePendingFile(temp.c_str());
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool SealPendingStream(std::FILE* stream) {
  const bool flushed = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
  const bool closed = std::fclose(stream) == 0;
  if (flushed && closed) return true;
  DiscardPendingFile();
  return false;
}

bool CommitPendingStream(std::FILE* stream, const char* final_path) {
  return SealPendingStream(stream) && CommitPendingFile(final_path);
}

void DiscardPendingFile() {
  StopSignalsBlocked blocked;
  EnterBusy(kLive);
  unlink(pending_path);
  LeaveBusy(kIdle, false);
}

void RemovePendingFile() {
  const int saved_errno = errno;
  switch (state.exchange(kDying)) {
    case kLive:
      unlink(pending_path);
      state.store(kDone);
      break;
    case kIdle:
    case kDone:
      state.store(kDone);
      break;
    default:  // the writer or another remover is on it
      while (state.load() != kDone) SleepBriefly();
      break;
  }
  errno = saved_errno;
}

void RemovePendingFileOnStopSignals() {
  for (int sig : kStopSignals) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    stop.sa_mask = StopSignalSet();  // one stop signal at a time on a thread
    sigaction(sig, &stop, nullptr);
  }
}

void SetUpSignalsForOutput() {
  signal(SIGXFSZ, SIG_IGN);
  RemovePendingFileOnStopSignals();
}

// Fatal error path shared by every module and thread.
#include "common/error.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/pending_file.h"

namespace {
std::atomic_flag failing = ATOMIC_FLAG_INIT;
std::atomic<void (*)()> failurePrelude{nullptr};
// Plain storage on purpose: read while the process ends, possibly from another thread.
char removeOnFailure[4096];
std::atomic<bool> removeSet{false};
}  // namespace

void SetFailurePrelude(void (*prelude)()) { failurePrelude.store(prelude); }

void RemoveOnFailure(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n >= sizeof removeOnFailure) return;
  removeSet.store(false);
  std::memcpy(removeOnFailure, path, n + 1);
  removeSet.store(true);
}

void ForgetOnFailure() { removeSet.store(false); }

void FailLine(std::string_view line) {
  if (failing.test_and_set()) {
    // Another thread is already ending the process with its own message.
    for (;;) pause();
  }
  // A slice still being written under its temporary name goes with the run.
  RemovePendingFile();
  if (removeSet.load()) unlink(removeOnFailure);
  std::string text(line);
  text += '\n';
  std::fflush(stdout);
  if (void (*prelude)() = failurePrelude.load()) prelude();
  // stderr is unbuffered; write the whole line in one request.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  _exit(1);
}

void Error(const char* msg) { FailLine(msg); }

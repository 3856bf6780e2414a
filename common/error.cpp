// Fatal error path shared by every module and thread.
#include "common/error.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "common/pending_file.h"

namespace {
std::atomic_flag failing = ATOMIC_FLAG_INIT;
std::atomic<void (*)()> failurePrelude{nullptr};
thread_local bool throwFailures = false;  // set by a FailuresThrown on this thread
}  // namespace

void SetFailurePrelude(void (*prelude)()) { failurePrelude.store(prelude); }

FailuresThrown::FailuresThrown() : previous_(throwFailures) { throwFailures = true; }
FailuresThrown::~FailuresThrown() { throwFailures = previous_; }
bool FailuresAreThrown() { return throwFailures; }

void FailLine(std::string_view line) {
  if (throwFailures) throw FailureThrown{std::string(line)};
  if (failing.test_and_set()) {
    // Another thread is already ending the process with its own message.
    for (;;) pause();
  }
  // A slice still being written under its temporary name goes with the run.
  RemovePendingFile();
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

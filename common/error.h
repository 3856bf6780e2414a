// The process's one way to fail: a single line on standard error and exit status 1.
// Any thread may fail; the first one to get here prints its line, every later one
// waits for the process to end, so two failures never interleave or race the exit.
#pragma once

#include <string>
#include <string_view>

// Something to run once before the message of the failure that ends the process,
// on the failing thread (the progress line erases itself, so the message stands on
// a line of its own); nullptr for nothing. Set at set-up and cleared by its owner.
void SetFailurePrelude(void (*prelude)());

// Writes "msg\n" to standard error and ends the process with status 1.
[[noreturn]] void Error(const char* msg);

// Removes a slice file still being written under its temporary name, writes the
// line and a newline to standard error, flushes standard output (the slice lines
// printed so far) and ends the process with status 1.
[[noreturn]] void FailLine(std::string_view line);


// A failure as a caller that handles failures itself receives it: the line the
// process would have ended with.
struct FailureThrown {
  std::string line;
};

// While one lives, a failure on the thread that made it (and only there) throws a
// FailureThrown with its line instead of ending the process: nothing is printed,
// no pending file is touched. Scopes nest; each restores what it found. For a
// caller that is a library (the Python module): the code it runs owns everything
// through RAII, so the unwinding leaks nothing. Failures on other threads still end
// the process.
class FailuresThrown {
 public:
  FailuresThrown();
  ~FailuresThrown();
  FailuresThrown(const FailuresThrown&) = delete;
  FailuresThrown& operator=(const FailuresThrown&) = delete;

 private:
  bool previous_;
};

// Whether a failure on this thread is thrown (a FailuresThrown lives here): threads
// started for the caller's work then catch their own and hand them back.
bool FailuresAreThrown();

// Long work stopped early at its caller's request. A library caller (the Python
// module, when Ctrl-C is pressed during a call) asks; the programs never do, since
// a stop signal ends them through their handler, and for them every check below
// is a load of false or a call that finds no hook.
//
// Two ways in:
//  - StopFlag: one per call, raised by the caller and read by every thread of the
//    work at its resting points (between groups of views of a share, between views
//    read, between candidates, between slices). Work that sees it raised stops
//    there and leaves its results unfinished; the caller discards them.
//  - A wait that a signal interrupts (a log read from a FIFO or a terminal) asks
//    StopAfterSignal() on its own thread before it waits again: the caller's hook
//    runs the signal's handler and says whether the work is to stop.
#pragma once

#include <atomic>

class StopFlag {
 public:
  void Raise() { raised_.store(true, std::memory_order_relaxed); }
  bool Raised() const { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

// Whether the work watching `stop` (none: never) is to stop.
inline bool StopRaised(const StopFlag* stop) { return stop != nullptr && stop->Raised(); }

// While one lives, StopAfterSignal() on the thread that made it asks check()
// (nested scopes: the innermost). A check may run the caller's signal handlers.
class SignalChecks {
 public:
  explicit SignalChecks(bool (*check)());
  ~SignalChecks();
  SignalChecks(const SignalChecks&) = delete;
  SignalChecks& operator=(const SignalChecks&) = delete;

 private:
  bool (*previous_)();
};

// Called when a signal interrupted a wait on this thread: true when the caller
// wants the work stopped (it then ends through the failure path), false to wait
// again. Without a SignalChecks scope always false.
bool StopAfterSignal();

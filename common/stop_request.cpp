// The signal-check hook of the thread that waits.
#include "common/stop_request.h"

namespace {
thread_local bool (*signalCheck)() = nullptr;
}  // namespace

SignalChecks::SignalChecks(bool (*check)()) : previous_(signalCheck) { signalCheck = check; }
SignalChecks::~SignalChecks() { signalCheck = previous_; }

bool StopAfterSignal() { return signalCheck != nullptr && signalCheck(); }

// The runner of today's programs: share 0 on the calling thread, the others on
// threads of their own, started for the slice and joined in order. Thread
// creation and joining order every hand-over; no locks, no atomics.
#include <pthread.h>

#include <cstdint>
#include <new>

#include "common/error.h"
#include "engine/engine.h"

namespace {

// Entry of the threads of shares 1 .. K-1.
void* CBP_thread(void* arg) {
  const ThreadPerShareRunner::Start* start = static_cast<const ThreadPerShareRunner::Start*>(arg);
  start->work->RunShare(start->k);
  return nullptr;
}

}  // namespace

std::unique_ptr<ThreadPerShareRunner> ThreadPerShareRunner::Make(int k) {
  try {
    std::unique_ptr<ThreadPerShareRunner> runner(new ThreadPerShareRunner());
    runner->threads_ = std::make_unique_for_overwrite<pthread_t[]>(static_cast<std::size_t>(k));
    runner->starts_ = std::make_unique_for_overwrite<Start[]>(static_cast<std::size_t>(k));
    runner->capacity_ = k;
    return runner;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ThreadPerShareRunner::Run(int count, SliceShares& work) {
  if (count > capacity_) Error("can not create CBP_thread.");
  for (int t = 1; t < count; ++t) {
    starts_[t] = Start{&work, t};
    if (pthread_create(&threads_[t], nullptr, CBP_thread, &starts_[t]) != 0) Error("can not create CBP_thread.");
  }
  work.RunShare(0);
  for (int t = 1; t < count; ++t) {
    if (pthread_join(threads_[t], nullptr) != 0) Error("can not join CBP_thread.");
    work.ShareDone(t);
  }
}

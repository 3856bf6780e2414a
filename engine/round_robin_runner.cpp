// Round-robin share runner. Thread creation and joining order every hand-over.
#include "engine/round_robin_runner.h"

#include <algorithm>
#include <new>

#include "common/error.h"

namespace {

void RunDeal(const RoundRobinRunner::Deal& deal) {
  // Thread u runs shares u, u + t, u + 2t, ... below count: with t = 3 and count = 7, thread 1
  // runs shares 1 and 4.
  for (int k = deal.first; k < deal.count; k += deal.step) deal.work->RunShare(k);
}

void* DealThread(void* arg) {
  RunDeal(*static_cast<const RoundRobinRunner::Deal*>(arg));
  return nullptr;
}

}  // namespace

std::unique_ptr<RoundRobinRunner> RoundRobinRunner::Make(int t) {
  try {
    std::unique_ptr<RoundRobinRunner> runner(new RoundRobinRunner());
    // Handles and deals are left uninitialised; Run writes each entry before a thread reads it.
    runner->threads_ = std::make_unique_for_overwrite<pthread_t[]>(static_cast<std::size_t>(t));
    runner->deals_ = std::make_unique_for_overwrite<Deal[]>(static_cast<std::size_t>(t));
    runner->nthreads_ = t;
    return runner;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void RoundRobinRunner::Run(int count, SliceShares& work) {
  // Capping t at count ensures no thread is started without a share.
  const int t = std::min(nthreads_, count);
  // The deals live in the runner, so their addresses stay valid until the threads are joined.
  for (int u = 0; u < t; ++u) deals_[u] = Deal{&work, u, t, count};
  for (int u = 1; u < t; ++u)
    if (pthread_create(&threads_[u], nullptr, DealThread, &deals_[u]) != 0) Error("can not create CBP_thread.");
  RunDeal(deals_[0]);
  for (int u = 1; u < t; ++u)
    if (pthread_join(threads_[u], nullptr) != 0) Error("can not join CBP_thread.");
  // ShareDone runs only after every thread is joined, in share order, on the calling thread. Share
  // 0 gets no ShareDone here.
  for (int k = 1; k < count; ++k) work.ShareDone(k);
}

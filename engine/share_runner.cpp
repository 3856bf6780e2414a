// The share runner. Thread creation and joining order every hand-over: no locks,
// no atomics.
#include <algorithm>
#include <new>

#include "common/error.h"
#include "engine/engine.h"

namespace {

void RunDeal(const ShareRunner::Deal& deal) {
  for (int k = deal.first; k < deal.count; k += deal.step) deal.work->RunShare(k);
}

// Entry of threads 1 .. t-1.
void* CBP_thread(void* arg) {
  RunDeal(*static_cast<const ShareRunner::Deal*>(arg));
  return nullptr;
}

}  // namespace

std::unique_ptr<ShareRunner> ShareRunner::Make(int t) {
  try {
    std::unique_ptr<ShareRunner> runner(new ShareRunner());
    runner->threads_ = std::make_unique_for_overwrite<pthread_t[]>(static_cast<std::size_t>(t));
    runner->deals_ = std::make_unique_for_overwrite<Deal[]>(static_cast<std::size_t>(t));
    runner->nthreads_ = t;
    return runner;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ShareRunner::Run(int count, SliceShares& work) {
  const int t = std::min(nthreads_, count);
  for (int u = 0; u < t; ++u) deals_[u] = Deal{&work, u, t, count};
  for (int u = 1; u < t; ++u) {
    if (pthread_create(&threads_[u], nullptr, CBP_thread, &deals_[u]) != 0) {
      // The threads already started read the work and the deals: they finish
      // their shares and are joined before the failure leaves this frame (for a
      // caller that handles failures itself, the work is then destroyed).
      for (int started = 1; started < u; ++started) pthread_join(threads_[started], nullptr);
      Error("can not create CBP_thread.");
    }
  }
  RunDeal(deals_[0]);
  // Share k ran on thread k mod t; thread u < t is first needed for share u.
  for (int k = 1; k < count; ++k) {
    if (k < t && pthread_join(threads_[k], nullptr) != 0) Error("can not join CBP_thread.");
    work.ShareDone(k);
  }
}

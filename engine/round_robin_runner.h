// A share runner for slices in flight side by side, each given fewer threads than
// it has shares: the shares are dealt round robin to a fixed number of threads.
#pragma once

#include <pthread.h>

#include <memory>

#include "engine/engine.h"

// Thread u of t (u = 0 being the calling thread, the others started for the slice)
// runs shares u, u + t, u + 2t, ...; once all are joined, the calling thread runs
// ShareDone(1 .. count-1) in order. With t = 1 the shares run one after another on
// the calling thread. The slice is the same bits whatever t (who runs a share never
// enters into it). A thread that cannot be started or waited for ends the run with
// "can not create CBP_thread." or "can not join CBP_thread.".
class RoundRobinRunner final : public ShareRunner {
 public:
  // For t >= 1 threads; null when memory cannot be obtained.
  static std::unique_ptr<RoundRobinRunner> Make(int t);
  void Run(int count, SliceShares& work) override;

  struct Deal {
    SliceShares* work;
    int first, step, count;
  };

 private:
  RoundRobinRunner() = default;
  std::unique_ptr<pthread_t[]> threads_;  // t handles, entry 0 unused
  std::unique_ptr<Deal[]> deals_;
  int nthreads_ = 1;
};

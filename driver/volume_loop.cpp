// Slice threads and their two turns. Slot s takes slices layer1 + s, layer1 + s + S,
// ... Each slice waits for its gathering turn (the slab source serves slices in
// ascending order, from one thread at a time), is reconstructed in its slot, and
// waits for its writing turn (the writer's texts are shared and the lines must come
// in order). A mutex and a condition variable order both turns.
#include "driver/volume_loop.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "driver/progress.h"
#include "driver/slab_source.h"
#include "driver/slice_loop.h"

namespace {

struct Turns {
  std::mutex mutex;
  std::condition_variable changed;
  int gather = 0;        // next slice to gather
  int write = 0;         // next slice to write
  bool failed = false;   // the slab source could not serve slice `gather`
};

struct SliceThread {
  const RunParams* params;
  int width;
  SlabSource* source;
  Progress* progress;
  Turns* turns;
  SliceSlot* slot;
  int first, step;
};

void* RunSliceThread(void* arg) {
  const SliceThread& t = *static_cast<SliceThread*>(arg);
  Turns& turns = *t.turns;
  StoreJob job;
  job.outdir = &t.params->outdir;
  job.ndigits = t.params->ndigits;
  job.width = t.width;
  for (int i = t.first; i <= t.params->layer2; i += t.step) {
    {
      std::unique_lock lock(turns.mutex);
      turns.changed.wait(lock, [&] { return turns.gather == i || turns.failed; });
      if (turns.failed) return nullptr;
    }
    // Only the thread whose turn it is gathers, so the source is used by one thread
    // at a time and in slice order, without the lock held while a slab is read.
    const bool gathered = t.source->Gather(i, t.slot->Sinogram());
    {
      std::lock_guard lock(turns.mutex);
      if (gathered)
        ++turns.gather;
      else
        turns.failed = true;
    }
    turns.changed.notify_all();
    if (!gathered) return nullptr;
    job.rows = t.slot->Reconstruct();
    job.slice = i;
    {
      std::unique_lock lock(turns.mutex);
      // Every slice before i has been gathered, so it will be written: no failure
      // can leave this wait hanging.
      turns.changed.wait(lock, [&] { return turns.write == i; });
    }
    t.progress->Erase();
    Store(&job);
    std::fflush(stdout);
    t.progress->Advance();
    {
      std::lock_guard lock(turns.mutex);
      ++turns.write;
    }
    turns.changed.notify_all();
  }
  return nullptr;
}

}  // namespace

int RunVolume(const RunParams& params, int width, SlabSource& source, std::span<SliceSlot* const> slots,
              Progress& progress) {
  if (!source.Start()) return source.FailedView();
  Turns turns;
  turns.gather = turns.write = params.layer1;
  const int nslots = static_cast<int>(slots.size());
  std::vector<SliceThread> threads;
  for (int s = 0; s < nslots; ++s)
    threads.push_back(SliceThread{&params, width, &source, &progress, &turns, slots[s], params.layer1 + s, nslots});
  progress.Begin("slices done", static_cast<std::int64_t>(params.layer2) - params.layer1 + 1);
  std::vector<pthread_t> handles(threads.size());
  for (int s = 1; s < nslots; ++s)
    if (pthread_create(&handles[s], nullptr, RunSliceThread, &threads[s]) != 0)
      Error("multi-threading initialization error.");
  RunSliceThread(&threads[0]);
  for (int s = 1; s < nslots; ++s)
    if (pthread_join(handles[s], nullptr) != 0) Error("multi-threading termination error.");
  progress.End();
  return turns.failed ? source.FailedView() : -1;
}

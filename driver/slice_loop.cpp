// Slot threads and their two turns. Slot s takes slices layer1 + s, layer1 + s + S,
// ... Each slice waits for its gathering turn (the source serves slices in
// ascending order, to one thread at a time), is reconstructed in its slot, and
// waits for its writing turn (the writer's texts are shared and the lines must come
// in order). A mutex and a condition variable order both turns; a slice's image
// stays in its slot until it is written, so nothing is copied.
#include "driver/slice_loop.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "output/sif_f_fast.h"

void Store(const StoreJob& job) {
  char name[kNameSize];
  if (!SliceFileName(*job.outdir, job.ndigits, job.slice, name, sizeof name))
    Error("too long output directory name.");
  StoreImageFile_Float(name, job.width, job.width, job.rows, SIF_F_desc);
  std::printf("%d\t%s\n", job.slice, SIF_F_desc);
}

namespace {

struct Turns {
  std::mutex mutex;
  std::condition_variable changed;
  int gather = 0;       // next slice to gather
  int write = 0;        // next slice to write
  int failed = -1;      // the view the source could not read for slice `gather`
};

struct SlotThread {
  const RunParams* params;
  int width;
  SliceSource* source;
  Progress* progress;
  Turns* turns;
  SliceSlot* slot;
  int first, step;
};

void* RunSlot(void* arg) {
  const SlotThread& t = *static_cast<SlotThread*>(arg);
  Turns& turns = *t.turns;
  StoreJob job;
  job.outdir = &t.params->outdir;
  job.ndigits = t.params->ndigits;
  job.width = t.width;
  for (int i = t.first; i <= t.params->layer2; i += t.step) {
    {
      std::unique_lock lock(turns.mutex);
      turns.changed.wait(lock, [&] { return turns.gather == i || turns.failed >= 0; });
      if (turns.failed >= 0) return nullptr;
    }
    // Only the thread whose turn it is gathers, so the source is used by one thread
    // at a time and in slice order, without the lock held while a slab is read.
    const int failed = t.source->Gather(i, t.slot->Sinogram());
    {
      std::lock_guard lock(turns.mutex);
      if (failed < 0)
        ++turns.gather;
      else
        turns.failed = failed;
    }
    turns.changed.notify_all();
    if (failed >= 0) return nullptr;
    t.slot->AtSlice(i);
    job.rows = t.slot->Reconstruct();
    job.slice = i;
    {
      std::unique_lock lock(turns.mutex);
      // Every slice before i has been gathered, so it will be written: no failure
      // leaves this wait hanging.
      turns.changed.wait(lock, [&] { return turns.write == i; });
    }
    t.progress->Erase();
    Store(job);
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

int RunSlices(const RunParams& params, int width, SliceSource& source, std::span<SliceSlot* const> slots,
              Progress& progress) {
  Turns turns;
  turns.gather = turns.write = params.layer1;
  const int nslots = static_cast<int>(slots.size());
  std::vector<SlotThread> threads;
  for (int s = 0; s < nslots; ++s)
    threads.push_back(SlotThread{&params, width, &source, &progress, &turns, slots[s], params.layer1 + s, nslots});
  // Slices in flight: as many as the cores and the memory budget allow.
  progress.Begin("slices done", static_cast<std::int64_t>(params.layer2) - params.layer1 + 1,
                 nslots > 1 ? std::to_string(nslots) + " at once" : std::string());
  std::vector<pthread_t> handles(threads.size());
  for (int s = 1; s < nslots; ++s)
    if (pthread_create(&handles[s], nullptr, RunSlot, &threads[s]) != 0)
      Error("multi-threading initialization error.");
  RunSlot(&threads[0]);
  for (int s = 1; s < nslots; ++s)
    if (pthread_join(handles[s], nullptr) != 0) Error("multi-threading termination error.");
  progress.End();
  return turns.failed;
}

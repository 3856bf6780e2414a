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
#include <optional>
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
  bool stopped = false;         // a slot failed or a thread could not be started: every slot stops
  std::optional<std::string> failure;  // the first slot's failure, for a caller that handles failures
};

struct SlotThread {
  int last;
  int width;
  SliceSource* source;
  SliceSink* sink;
  Turns* turns;
  SliceSlot* slot;
  int first, step;
  bool failures_thrown;  // the caller handles failures: they come back to it
};

void RunSlotSlices(const SlotThread& t) {
  Turns& turns = *t.turns;
  for (int i = t.first; i <= t.last; i += t.step) {
    {
      std::unique_lock lock(turns.mutex);
      turns.changed.wait(lock, [&] { return turns.gather == i || turns.failed >= 0 || turns.stopped; });
      if (turns.failed >= 0 || turns.stopped) return;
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
    if (failed >= 0) return;
    t.slot->AtSlice(i);
    float** rows = t.slot->Reconstruct();
    {
      std::unique_lock lock(turns.mutex);
      // Every slice before i has been gathered, so it will be taken: no failure of
      // the source leaves this wait hanging.
      turns.changed.wait(lock, [&] { return turns.write == i || turns.stopped; });
      if (turns.stopped) return;
    }
    t.sink->Take(i, rows, t.width);
    {
      std::lock_guard lock(turns.mutex);
      ++turns.write;
    }
    turns.changed.notify_all();
  }
}

void StopSlots(Turns& turns) {
  {
    std::lock_guard lock(turns.mutex);
    turns.stopped = true;
  }
  turns.changed.notify_all();
}

void* RunSlot(void* arg) {
  const SlotThread& t = *static_cast<SlotThread*>(arg);
  if (!t.failures_thrown) {
    RunSlotSlices(t);
    return nullptr;
  }
  try {
    FailuresThrown scope;
    RunSlotSlices(t);
  } catch (const FailureThrown& failure) {
    {
      std::lock_guard lock(t.turns->mutex);
      if (!t.turns->failure) t.turns->failure = failure.line;
      t.turns->stopped = true;
    }
    t.turns->changed.notify_all();
  }
  return nullptr;
}

// The program's sink: the file, then its line.
class FileSink final : public SliceSink {
 public:
  FileSink(const RunParams& params, Progress& progress) : params_(params), progress_(progress) {}
  void Take(int slice, float* const* rows, int width) override {
    StoreJob job;
    job.outdir = &params_.outdir;
    job.ndigits = params_.ndigits;
    job.width = width;
    job.slice = slice;
    job.rows = rows;
    progress_.Erase();
    Store(job);
    progress_.Advance();
  }

 private:
  const RunParams& params_;
  Progress& progress_;
};

}  // namespace

int RunSlices(int first, int last, int width, SliceSource& source, std::span<SliceSlot* const> slots,
              SliceSink& sink, Progress& progress) {
  Turns turns;
  turns.gather = turns.write = first;
  const int nslots = static_cast<int>(slots.size());
  const bool failures_thrown = FailuresAreThrown();
  std::vector<SlotThread> threads;
  for (int s = 0; s < nslots; ++s)
    threads.push_back(SlotThread{last, width, &source, &sink, &turns, slots[s], first + s, nslots, failures_thrown});
  // Slices in flight: as many as the cores and the memory budget allow.
  progress.Begin("slices done", static_cast<std::int64_t>(last) - first + 1,
                 nslots > 1 ? std::to_string(nslots) + " at once" : std::string());
  std::vector<pthread_t> handles(threads.size());
  for (int s = 1; s < nslots; ++s) {
    if (pthread_create(&handles[s], nullptr, RunSlot, &threads[s]) != 0) {
      StopSlots(turns);
      for (int started = 1; started < s; ++started) pthread_join(handles[started], nullptr);
      Error("multi-threading initialization error.");
    }
  }
  RunSlot(&threads[0]);
  for (int s = 1; s < nslots; ++s)
    if (pthread_join(handles[s], nullptr) != 0) Error("multi-threading termination error.");
  if (turns.failure) FailLine(*turns.failure);
  progress.End();
  return turns.failed;
}

int RunSlices(const RunParams& params, int width, SliceSource& source, std::span<SliceSlot* const> slots,
              Progress& progress) {
  FileSink sink(params, progress);
  return RunSlices(params.layer1, params.layer2, width, source, slots, sink, progress);
}

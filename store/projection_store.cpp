// The projection store: filled from the projection input on several threads,
// then read by the slice loop one slice at a time.
#include "store/projection_store.h"

#include <limits>
#include <new>

#include "common/error.h"
#include "input/scan.h"

namespace {

// Builds a plan of one slab whose range runs from the least to the greatest int, so every slice
// index falls in it; it holds all kept.nkept rows in a single buffer.
SlabPlan OneSlab(const KeptRows& kept) {
  SlabPlan plan;
  plan.slabs.push_back(Slab{std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), kept});
  plan.rows = kept.nkept;
  plan.buffers = 1;
  return plan;
}

}  // namespace

ProjectionStore::ProjectionStore(const KeptRows& kept, double Dz, int nviews, int width)
    : plan_(OneSlab(kept)), source_(plan_, Dz, nviews, width), nviews_(nviews), width_(width) {}

ProjectionStore ObtainProjectionStore(const KeptRows& kept, double Dz, int nviews, int width) {
  try {
    // Construction may throw std::bad_alloc when the block cannot be obtained or its size
    // overflows; here that becomes the end of the run with Error's message.
    return ProjectionStore(kept, Dz, nviews, width);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
}

void ProjectionStore::Fill(const Scan& scan, int nthreads, MinusLnRowFn minus_ln_row, Progress* progress,
                           const StopFlag* stop) {
  try {
    source_.Attach(scan, nthreads, minus_ln_row);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
  // Progress and stop are handed over after Attach and before Start, which does the reading.
  source_.ReportTo(progress);
  source_.StopOn(stop);
  // A non-negative result is the failing view; its line ends the run.
  const int failed = source_.Start();
  if (failed >= 0) FailLine(source_.FailureLine());
}

int ProjectionStore::Gather(int i, float* const* P) { return source_.Gather(i, P); }

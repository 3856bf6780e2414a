// The slice for a centre is the one quelmo writes for RC = that centre, Dr = 1 and
// RA0 = 0 with the same CBP_THREADS: the plan has the same shares and kernels as
// quelmo's, and filtering once then back projecting gives exactly what a whole
// reconstruction gives.
#include "centre/slice_at_centres.h"

#include <new>

#include "engine/engine.h"

std::unique_ptr<SliceAtCentres> SliceAtCentres::Make(int n, int m, int shares, int threads,
                                                     const KernelTable& kernels) {
  std::unique_ptr<SliceAtCentres> e;
  try {
    e = std::make_unique<SliceAtCentres>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // RA0 = 0: t0 = (0 pi) / 180 = 0.
  if (!(e->runner_ = ShareRunner::Make(threads)) || !(e->plan_ = MakePlan(n, m, shares, 1.0, 0.0, kernels)) ||
      !(e->ws_ = MakeWorkspace(*e->plan_)) || !(e->centre_ = MakeCentre(*e->plan_, -(n - 1) * 0.5)))
    return nullptr;
  return e;
}

void SliceAtCentres::Reconstruct(std::span<const double> rcs, CentreSink& sink) {
  if (!filtered_) {
    FilterSlice(*plan_, *ws_, *runner_);
    filtered_ = true;
  }
  for (std::size_t i = 0; i < rcs.size(); ++i) {
    SetCentre(*plan_, -rcs[i], centre_.get());
    sink.Take(static_cast<int>(i), BackprojectSlice(*plan_, *centre_, *ws_, *runner_));
  }
}

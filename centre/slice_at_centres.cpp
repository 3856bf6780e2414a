// The slice for a centre is the one quelmo writes for RC = that centre, Dr = 1 and
// RA0 = 0 with the same CBP_THREADS and QUELMO_TURN: the plan has the same shares,
// kernels and turn as quelmo's, and filtering then back projecting gives exactly
// what a whole reconstruction gives.
#include "centre/slice_at_centres.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/error.h"
#include "engine/engine.h"

std::unique_ptr<SliceAtCentres> SliceAtCentres::Make(int n, int m, int shares, int threads,
                                                     const KernelTable& kernels, Turn turn) {
  std::unique_ptr<SliceAtCentres> e;
  try {
    e = std::make_unique<SliceAtCentres>();
    e->turn_ = turn;
    e->n_ = n;
    e->m_ = m;
    e->shares_ = shares;
    e->kernels_ = &kernels;
    if (turn == Turn::kFull) e->gathered_ = RowTable<float>(static_cast<std::size_t>(m), static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // RA0 = 0: t0 = (0 pi) / 180 = 0. A full turn's plans are made per candidate; the
  // half turn's plan of n channels stands for them until then.
  if (!(e->runner_ = ShareRunner::Make(threads)) || !(e->plan_ = MakePlan(n, m, shares, 1.0, 0.0, kernels)))
    return nullptr;
  if (turn == Turn::kHalf && (!(e->ws_ = MakeWorkspace(*e->plan_)) || !(e->centre_ = MakeCentre(*e->plan_, -(n - 1) * 0.5))))
    return nullptr;
  return e;
}

std::uint64_t SliceAtCentres::WorkspaceBytes() const {
  std::uint64_t bytes = ::WorkspaceBytes(*plan_);
  if (turn_ == Turn::kFull) bytes += std::uint64_t{4} * static_cast<std::uint64_t>(n_) * static_cast<std::uint64_t>(m_);
  return bytes;
}

void SliceAtCentres::StopOn(const StopFlag* stop) {
  stop_ = stop;
  if (ws_) ws_->stop = stop;
}

void SliceAtCentres::StopIfAsked() const {
  if (StopRaised(stop_)) Error("stopped.");
}

void SliceAtCentres::Reconstruct(std::span<const double> rcs, CentreSink& sink, int row_stride) {
  if (turn_ == Turn::kFull) return ReconstructFullTurn(rcs, sink, row_stride);
  if (!filtered_) {
    FilterSlice(*plan_, *ws_, *runner_);
    StopIfAsked();
    filtered_ = true;
  }
  for (std::size_t i = 0; i < rcs.size(); ++i) {
    SetCentre(*plan_, -rcs[i], centre_.get());
    if (row_stride > 1) KeepEveryRow(centre_.get(), row_stride);
    float** slice = BackprojectSlice(*plan_, *centre_, *ws_, *runner_);
    StopIfAsked();
    sink.Take(static_cast<int>(i), slice, plan_->N);
  }
}

void SliceAtCentres::ReconstructFullTurn(std::span<const double> rcs, CentreSink& sink, int row_stride) {
  const auto n = static_cast<std::size_t>(n_);
  for (std::size_t i = 0; i < rcs.size(); ++i) {
    centre_.reset();
    turn_plan_.reset();
    if (!(turn_plan_ = MakeFullTurnPlan(n_, rcs[i], m_, shares_, 1.0, 0.0, *kernels_)))
      Error("memory allocation error.");
    const Plan& plan = *turn_plan_;
    if (!ws_ || ws_width_ != plan.N) {  // one workspace held at a time
      ws_.reset();
      if (!(ws_ = MakeWorkspace(plan))) Error("memory allocation error.");
      ws_->stop = stop_;
      ws_width_ = plan.N;
    }
    if (!(centre_ = MakeCentre(plan, -rcs[i]))) Error("memory allocation error.");
    if (row_stride > 1) KeepEveryRow(centre_.get(), row_stride);
    // Filtering weighs and widens the rows in place: each candidate starts from
    // the sinogram as gathered.
    for (int v = 0; v < m_; ++v) std::memcpy(ws_->P.rows()[v], gathered_.rows()[v], n * sizeof(float));
    FilterSlice(plan, *ws_, *runner_);
    float** slice = BackprojectSlice(plan, *centre_, *ws_, *runner_);
    StopIfAsked();
    sink.Take(static_cast<int>(i), slice, plan.N);
  }
}

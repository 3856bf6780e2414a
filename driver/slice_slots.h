// The engine's side of a run: one plan and one centre shared by every slice in
// flight, and a slot per slice in flight (a workspace and the runner of its shares);
// how many slots there are and how many threads each gets, from QUELMO_CORES, the
// shares of CBP_THREADS and the memory budget.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "driver/slice_loop.h"
#include "engine/engine.h"
#include "settings/centre_slope.h"
#include "store/ring_step.h"

class WorkspaceSlot final : public SliceSlot {
 public:
  WorkspaceSlot(const Plan& plan, const Centre& centre, std::unique_ptr<Workspace> ws,
                std::unique_ptr<ShareRunner> runner)
      : plan_(plan), centre_(centre), ws_(std::move(ws)), runner_(std::move(runner)) {}
  float* const* Sinogram() override { return ws_->P.rows(); }
  // The sinogram's stripes evened out first when ring removal is on (on the
  // detector's channels, before a full turn's weights), then the slice.
  float** Reconstruct() override {
    if (rings_) rings_->Apply(ws_->P.rows());
    return ReconstructSlice(plan_, tilted_ ? *tilted_ : centre_, *ws_, *runner_);
  }

  // Ring removal (QUELMO_RINGS) on every sinogram of this slot, with its own
  // scratch. Throws std::bad_alloc.
  void RemoveRingsWith(const RingRemoval& rings) { rings_ = std::make_unique<RingStep>(rings, plan_.detector, plan_.M); }

  // A tilted axis (QUELMO_CENTRE_SLOPE): the slot's own centre, moved to rc +
  // slope z before slice z. Throws std::bad_alloc.
  void Tilt(double rc, double slope) {
    rc_ = rc;
    slope_ = slope;
    tilted_ = MakeCentre(plan_, centre_.r0);
    if (!tilted_) throw std::bad_alloc();
  }
  void AtSlice(int slice) override {
    if (tilted_) SetCentre(plan_, -CentreOfSlice(rc_, slope_, slice), tilted_.get());
  }
  // A caller's stop request (common/stop_request.h): the slice in hand is left
  // unfinished once it is raised.
  void StopOn(const StopFlag* stop) { ws_->stop = stop; }

 private:
  const Plan& plan_;
  const Centre& centre_;
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<ShareRunner> runner_;
  double rc_ = 0, slope_ = 0;
  std::unique_ptr<Centre> tilted_;
  std::unique_ptr<RingStep> rings_;
};

// Slices in flight and the threads of each.
struct Flight {
  int slots = 1;                       // slices in flight, each with a workspace
  int threads = 1;                     // threads running each slice's shares
  std::uint64_t projection_budget = 0; // what is left of the budget for the slabs
};

// As many slices in flight as cores (at most nslices), fewer while the workspaces
// beyond the first and one slice's rows (one_slice_bytes) do not fit the budget,
// never fewer than one; each slice runs its shares on cores / slots threads (at
// least 1, at most shares). The workspaces beyond the first are paid from the
// budget (kNoMemoryLimit stays unlimited).
Flight PlanFlight(int cores, int shares, int nslices, std::uint64_t workspace_bytes, std::uint64_t one_slice_bytes,
                  std::uint64_t budget);

// The slots of a flight: flight.slots workspaces of the plan at the centre, each
// with a runner of flight.threads threads, ring removal when it is on and the tilt
// (rc + slope z) when slope is not 0. Null when memory cannot be obtained.
std::optional<std::vector<std::unique_ptr<WorkspaceSlot>>> MakeSlots(const Plan& plan, const Centre& centre,
                                                                     const Flight& flight, const RingRemoval& rings,
                                                                     double rc, double slope);

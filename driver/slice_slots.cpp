// Sizing the slices in flight.
#include "driver/slice_slots.h"

#include <algorithm>

#include "settings/memory_budget.h"

// Sizes the slices in flight against cores and memory, then builds them: PlanFlight's slot and
// thread counts feed MakeSlots, which gives each slot its own workspace and runner.
Flight PlanFlight(int cores, int shares, int nslices, std::uint64_t workspace_bytes, std::uint64_t one_slice_bytes,
                  std::uint64_t budget) {
  Flight f;
  f.slots = std::max(1, std::min(cores, nslices));
  auto extra = [&](int slots) { return static_cast<std::uint64_t>(slots - 1) * workspace_bytes; };
  if (budget != kNoMemoryLimit)
    while (f.slots > 1 && (extra(f.slots) > budget || budget - extra(f.slots) < one_slice_bytes)) --f.slots;
  f.threads = std::max(1, std::min(shares, cores / f.slots));
  f.projection_budget = budget == kNoMemoryLimit ? kNoMemoryLimit : budget - std::min(budget, extra(f.slots));
  return f;
}

std::optional<std::vector<std::unique_ptr<WorkspaceSlot>>> MakeSlots(const Plan& plan, const Centre& centre,
                                                                     const Flight& flight, const RingRemoval& rings,
                                                                     double rc, double slope) {
  std::vector<std::unique_ptr<WorkspaceSlot>> slots;
  try {
    for (int s = 0; s < flight.slots; ++s) {
      std::unique_ptr<Workspace> ws = MakeWorkspace(plan);
      std::unique_ptr<ShareRunner> runner = ShareRunner::Make(flight.threads);
      // A failed allocation returns nullopt; slots already built are released with the vector.
      if (!ws || !runner) return std::nullopt;
      slots.push_back(std::make_unique<WorkspaceSlot>(plan, centre, std::move(ws), std::move(runner)));
      if (slope != 0) slots.back()->Tilt(rc, slope);
      if (rings.on()) slots.back()->RemoveRingsWith(rings);
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return slots;
}

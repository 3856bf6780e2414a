// Sizing the slices in flight.
#include "driver/slice_slots.h"

#include <algorithm>

#include "settings/memory_budget.h"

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

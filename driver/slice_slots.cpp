// Sizing the slices in flight.
#include "driver/slice_slots.h"

#include <algorithm>

#include "driver/memory_budget.h"

std::uint64_t WorkspaceBytes(const Plan& plan) {
  // Sizes a plan exists for (n < 2^28, m < 2^31, k <= m) keep these in 64 bits.
  const std::uint64_t n = static_cast<std::uint64_t>(plan.N), m = static_cast<std::uint64_t>(plan.M),
                      k = static_cast<std::uint64_t>(plan.K);
  std::uint64_t bytes = 2 * m * (n * sizeof(float) + sizeof(float*));  // P and Q with their row tables
  bytes += k * n * (n * sizeof(float) + sizeof(float*));               // the share images
  if (plan.wide) bytes += k * n * n * sizeof(std::int64_t);
  bytes += k * plan.scratchBytes + 64 + k * sizeof(double);
  return bytes;
}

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

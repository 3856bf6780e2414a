// The budget, shared out between the workspaces in flight and the slabs.
#include "driver/memory_plan.h"

#include <algorithm>

#include "settings/memory_budget.h"

namespace {

// What a run holds beyond what it counts: the threads' stacks and the allocator's
// per-thread arenas as far as they are touched, the pages of the program and its
// libraries first touched after planning (the TIFF writer's), stdio's buffers.
constexpr std::uint64_t kUncountedBytes = 4ull << 20;
constexpr std::uint64_t kUncountedBytesPerThread = 256ull << 10;

}  // namespace

std::uint64_t ResidentBytesPerKeptRow(int width, int nviews, int readers, std::uint64_t scratch_per_row) {
  return BytesPerKeptRow(width, nviews, readers, scratch_per_row) +
         static_cast<std::uint64_t>(readers) * scratch_per_row;
}

bool PlanMemoryWithin(const RunParams& params, int height, int width, int nviews, std::uint64_t scratch_per_row,
                      const RunSettings& settings, std::uint64_t workspace_bytes, std::uint64_t data_budget,
                      MemoryPlan* plan) {
  if (data_budget == 0) return false;
  // A kept row costs its values and the reading threads' scratch; each reader also
  // holds what it reads while it copies it out (a HiPic view file's mapped pages).
  const std::uint64_t per_row = BytesPerKeptRow(width, nviews, settings.shares, scratch_per_row);
  const std::uint64_t resident_per_row = ResidentBytesPerKeptRow(width, nviews, settings.shares, scratch_per_row);
  const int nslices = params.layer2 - params.layer1 + 1;
  const std::uint64_t one_slice_rows = OneSliceRows(params.layer1, params.layer2, params.Dz, height);
  plan->flight = PlanFlight(settings.cores, settings.shares, nslices, workspace_bytes,
                            one_slice_rows * resident_per_row, data_budget);
  // The slab planner counts per_row for each row: its budget shrunk in proportion.
  std::uint64_t rows_budget = plan->flight.projection_budget;
  if (rows_budget != kNoMemoryLimit)
    rows_budget = rows_budget / resident_per_row * per_row + rows_budget % resident_per_row * per_row / resident_per_row;
  return PlanSlabs(params.layer1, params.layer2, params.Dz, height, width, nviews, settings.shares, scratch_per_row,
                   rows_budget, &plan->slabs);
}

bool PlanMemory(const RunParams& params, int height, int width, int nviews, std::uint64_t scratch_per_row,
                const RunSettings& settings, std::uint64_t workspace_bytes, MemoryPlan* plan) {
  // Held whatever the data: the first slice's workspace, and what goes uncounted for
  // the readers (CBP_THREADS), the reconstructing threads (QUELMO_CORES) and the slab
  // reader. The rest of the budget (after what is resident now: program, scan,
  // engine tables) is for the other workspaces and the rows.
  const std::uint64_t threads = static_cast<std::uint64_t>(settings.shares) + settings.cores + 1;
  const std::uint64_t data_budget = MemoryBudget(
      settings.memory, settings.job_memory, workspace_bytes + kUncountedBytes + threads * kUncountedBytesPerThread);
  return PlanMemoryWithin(params, height, width, nviews, scratch_per_row, settings, workspace_bytes, data_budget,
                          plan);
}

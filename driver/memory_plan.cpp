// The budget, shared out between the workspaces in flight and the slabs.
#include "driver/memory_plan.h"

#include "settings/memory_budget.h"

bool PlanMemory(const RunParams& params, int height, int width, int nviews, std::uint64_t scratch_per_row,
                const RunSettings& settings, std::uint64_t workspace_bytes, MemoryPlan* plan) {
  const std::uint64_t budget = MemoryBudget(settings.memory, workspace_bytes);
  const std::uint64_t per_row = BytesPerKeptRow(width, nviews, settings.shares, scratch_per_row);
  const int nslices = params.layer2 - params.layer1 + 1;
  plan->flight = PlanFlight(settings.cores, settings.shares, nslices, workspace_bytes,
                            OneSliceRows(params.layer1, params.layer2, params.Dz, height) * per_row, budget);
  return PlanSlabs(params.layer1, params.layer2, params.Dz, height, width, nviews, settings.shares, scratch_per_row,
                   plan->flight.projection_budget, &plan->slabs);
}

// The memory plan of a run: from the budget (QUELMO_MEMORY or the machine's
// default), the slices in flight and the slabs the range is read in.
#pragma once

#include <cstdint>

#include "driver/run_params.h"
#include "driver/slice_slots.h"
#include "settings/run_settings.h"
#include "store/slab_plan.h"

struct MemoryPlan {
  Flight flight;
  SlabPlan slabs;
};

// The plan for slices params.layer1..layer2 of images height rows of width pixels
// over nviews views, whose reading threads each need scratch_per_row bytes for each
// row they read (the source's own figure), each slice in flight holding a workspace
// of workspace_bytes, within the run's budget (QUELMO_MEMORY or the default: the whole
// process). False when one slice's own rows do not fit beside the process and its
// first workspace.
bool PlanMemory(const RunParams& params, int height, int width, int nviews, std::uint64_t scratch_per_row,
                const RunSettings& settings, std::uint64_t workspace_bytes, MemoryPlan* plan);

// The same within data_budget: what the budget leaves for the workspaces beyond the
// first and the kept rows (kNoMemoryLimit: no limit).
bool PlanMemoryWithin(const RunParams& params, int height, int width, int nviews, std::uint64_t scratch_per_row,
                      const RunSettings& settings, std::uint64_t workspace_bytes, std::uint64_t data_budget,
                      MemoryPlan* plan);

// The resident bytes one kept row costs: its values in every view, the reading
// threads' scratch, and what each reader holds while it copies a row out (as much
// again: a HiPic view file's mapped pages).
std::uint64_t ResidentBytesPerKeptRow(int width, int nviews, int readers, std::uint64_t scratch_per_row);

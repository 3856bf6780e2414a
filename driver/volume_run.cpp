// The road of a run after the checks: engine, memory plan, slots, store or slabs,
// slice loop.
#include "driver/volume_run.h"

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "driver/memory_plan.h"
#include "driver/slice_loop.h"
#include "driver/slice_slots.h"
#include "engine/engine.h"
#include "input/scan.h"
#include "store/projection_store.h"
#include "store/slab_source.h"

namespace {

[[noreturn]] void OutOfMemory() { Error("memory allocation error."); }

}  // namespace

void CheckVolumeSettings(const RunParams& params, const RunSettings& settings, int width) {
  // A tilted axis: slice z at RC + slope z, on a half turn only (the plan and the
  // slots serve every slice, while a full turn's slice size, virtual row and
  // overlap weights follow its centre), every slice's centre inside the row.
  if (settings.centre_slope != 0 && settings.turn == Turn::kFull)
    Error("QUELMO_CENTRE_SLOPE does not work with QUELMO_TURN=full.");
  CheckCentreSlope(params.RC, settings.centre_slope, params.layer1, params.layer2, width);
}

void RunVolume(const RunParams& params, const RunSettings& settings, std::unique_ptr<Scan> scan) {
  const int width = scan->width(), views = scan->views();
  CheckVolumeSettings(params, settings, width);
  // A full turn's slice is W x W (engine/full_turn.h); the rows read stay the scan's width.
  const std::unique_ptr<Plan> plan =
      settings.turn == Turn::kFull
          ? MakeFullTurnPlan(width, params.RC, views, settings.shares, params.Dr, params.t0,
                             *settings.kernels)
          : MakePlan(width, views, settings.shares, params.Dr, params.t0, *settings.kernels);
  if (!plan) OutOfMemory();
  const std::unique_ptr<Centre> centre = MakeCentre(*plan, -params.RC);
  if (!centre) OutOfMemory();
  MemoryPlan memory;
  // Each slice in flight holds a workspace, and ring removal's scratch when it is on.
  std::uint64_t slot_bytes = WorkspaceBytes(*plan);
  try {
    slot_bytes += RingStep::Bytes(settings.rings, width, views);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
  if (!PlanMemory(params, scan->height(), width, views, scan->ScratchBytesPerRow(), settings, slot_bytes, &memory))
    OutOfMemory();
  Progress progress(settings.progress);

  std::optional<std::vector<std::unique_ptr<WorkspaceSlot>>> owned =
      MakeSlots(*plan, *centre, memory.flight, settings.rings, params.RC, settings.centre_slope);
  if (!owned) OutOfMemory();
  std::vector<SliceSlot*> slots;
  for (const std::unique_ptr<WorkspaceSlot>& slot : *owned) slots.push_back(slot.get());

  const MinusLnRowFn minus_ln_row = settings.kernels->minusLnRow;
  if (memory.slabs.slabs.size() == 1) {
    // The whole range fits: every view read once, the input released, then the slices.
    ProjectionStore store = ObtainProjectionStore(memory.slabs.slabs[0].kept, params.Dz, views, width);
    store.RepairPixels(settings.rings.on());
    store.Fill(*scan, settings.shares, minus_ln_row, &progress);
    scan.reset();
    RunSlices(params, plan->N, store, slots, progress);
    return;
  }
  std::optional<SlabSource> source;
  try {
    source.emplace(*scan, memory.slabs, params.Dz, settings.shares, minus_ln_row);
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
  source->RepairPixels(settings.rings.on());
  source->ReportTo(&progress);
  int failed = source->Start();
  if (failed < 0) failed = RunSlices(params, plan->N, *source, slots, progress);
  // The slices before the failing slab are written; the message is a single pass's.
  if (failed >= 0) FailLine(source->FailureLine());
  source.reset();
  scan.reset();
}

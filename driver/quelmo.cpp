// quelmo / quelmo_ii: reconstructs slices of a parallel-beam CT acquisition.
//   quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/
// The two programs differ only in how the projection input fetches pixels.
//
// The road of a run: scan the acquisition, check the arguments against it, read
// the settings (CBP_THREADS, QUELMO_CORES, QUELMO_TURN, QUELMO_MEMORY, QUELMO_PROGRESS), set up
// the engine's plan and centre, decide the slices in flight and the slabs within
// the memory budget, obtain everything, then either read the rows of the whole
// range once, release the projection input and run the slice loop, or run it over
// slabs read as it goes; every failure on the way ends the run with its message.
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/pending_file.h"
#include "driver/core_count.h"
#include "driver/memory_budget.h"
#include "driver/progress.h"
#include "driver/projection_store.h"
#include "driver/run_params.h"
#include "driver/slab_plan.h"
#include "driver/slab_source.h"
#include "driver/slice_loop.h"
#include "driver/slice_slots.h"
#include "driver/turn_setting.h"
#include "engine/cbp.h"
#include "engine/engine.h"
#include "engine/round_robin_runner.h"
#include "input/rhp.h"

int main(int argc, char** argv) {
  if (!WordCountOk(argc)) Error(kUsage);
  SetUpSignalsForOutput();
  HiPicScan scan;
  InitReadHiPic(argv[1], &scan);
  const RunParams params = CheckRunParameters(argc, argv, scan.width, scan.height, scan.nviews);

  // CBP_THREADS is the number of view shares of every slice (the slice's bits
  // depend on it) and of reading threads; QUELMO_CORES the threads that reconstruct.
  const int shares = ReadThreadCount(scan.nviews);
  const int cores = ReadCoreCount(shares);
  // A full turn's slice is W x W (engine/full_turn.h); the rows read stay scan.width wide.
  const Turn turn = ReadTurn();
  const std::unique_ptr<Plan> plan =
      turn == Turn::kFull
          ? MakeFullTurnPlan(scan.width, params.RC, scan.nviews, shares, params.Dr, params.t0, DefaultKernels())
          : MakePlan(scan.width, scan.nviews, shares, params.Dr, params.t0, DefaultKernels());
  if (!plan) Error("memory allocation error.");
  const std::unique_ptr<Centre> centre = MakeCentre(*plan, -params.RC);
  if (!centre) Error("memory allocation error.");
  const std::uint64_t workspace = WorkspaceBytes(*plan);
  const std::uint64_t budget = ReadMemoryBudget(workspace);
  Progress progress(Progress::ModeFromEnvironment());

  const std::uint64_t per_row = BytesPerKeptRow(scan.width, scan.nviews, shares);
  const int nslices = params.layer2 - params.layer1 + 1;
  const Flight flight =
      PlanFlight(cores, shares, nslices, workspace,
                 OneSliceRows(params.layer1, params.layer2, params.Dz, scan.height) * per_row, budget);
  SlabPlan slabs;
  if (!PlanSlabs(params.layer1, params.layer2, params.Dz, scan.height, scan.width, scan.nviews, shares,
                 flight.projection_budget, &slabs))
    Error("memory allocation error.");
  std::vector<std::unique_ptr<WorkspaceSlot>> owned;
  std::vector<SliceSlot*> slots;
  for (int s = 0; s < flight.slots; ++s) {
    std::unique_ptr<Workspace> ws = MakeWorkspace(*plan);
    std::unique_ptr<RoundRobinRunner> runner = RoundRobinRunner::Make(flight.threads);
    if (!ws || !runner) Error("memory allocation error.");
    try {
      owned.push_back(std::make_unique<WorkspaceSlot>(*plan, *centre, std::move(ws), std::move(runner)));
      slots.push_back(owned.back().get());
    } catch (const std::bad_alloc&) {
      Error("memory allocation error.");
    }
  }

  if (slabs.slabs.size() == 1) {
    // The whole range fits: every view read once, the input released, then the slices.
    ProjectionStore store = ObtainProjectionStore(slabs.slabs[0].kept, params.Dz, scan.nviews, scan.width);
    store.Fill(&scan, shares, &progress);
    TermReadHiPic(&scan);
    RunSlices(params, plan->N, store, slots, progress);
  } else {
    std::optional<SlabSource> source;
    try {
      source.emplace(&scan, slabs, params.Dz, shares);
    } catch (const std::bad_alloc&) {
      Error("memory allocation error.");
    }
    source->ReportTo(&progress);
    int failed = source->Start();
    if (failed < 0) failed = RunSlices(params, plan->N, *source, slots, progress);
    // The slices before the failing slab are written; the message is a single pass's.
    if (failed >= 0) ReportViewError(&scan, failed);
    source.reset();
    TermReadHiPic(&scan);
  }
  // The slice lines are part of the result: a failed standard output is a failed run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}

// Reading one row's sinogram for the centre search.
#include "centre/row_sinogram.h"

#include <new>

#include "common/error.h"
#include "settings/memory_budget.h"
#include "store/slab_plan.h"

std::uint64_t CentreFixedBytes(const RunSettings& settings, const SliceAtCentres& engine, int n, int m) {
  try {
    return engine.WorkspaceBytes() + RingStep::Bytes(settings.rings, n, m);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
}

ProjectionStore RowStore(const Scan& scan, int first, int last, const RunSettings& settings,
                         std::uint64_t fixed_bytes) {
  SlabPlan plan;
  if (!PlanSlabs(first, last, 0.0, scan.height(), scan.width(), scan.views(), settings.shares,
                 scan.ScratchBytesPerRow(), MemoryBudget(settings.memory, settings.job_memory, fixed_bytes), &plan) ||
      plan.slabs.size() != 1)
    Error("memory allocation error.");
  return ObtainProjectionStore(plan.slabs[0].kept, 0.0, scan.views(), scan.width());
}

void FillRowStore(const Scan& scan, const RunSettings& settings, ProjectionStore& store, Progress* progress) {
  store.RepairPixels(settings.rings.on());
  store.Fill(scan, settings.shares, settings.kernels->minusLnRow, progress);
}

void GatherRowSinogram(ProjectionStore& store, int slice, RingStep& rings, float* const* P) {
  store.Gather(slice, P);
  rings.Apply(P);
}

void ReadRowSinogram(const Scan& scan, int slice, const RunSettings& settings, ProjectionStore& store,
                     RingStep& rings, float* const* P, Progress* progress) {
  FillRowStore(scan, settings, store, progress);
  GatherRowSinogram(store, slice, rings, P);
}

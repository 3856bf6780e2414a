// Reading the rows of a slice and of its estimates for the centre search.
#include "centre/row_sinogram.h"

#include <functional>
#include <new>

#include "common/error.h"
#include "settings/memory_budget.h"
#include "store/projection_store.h"
#include "store/slab_plan.h"

// An allocation failure while sizing the workspace or the ring scratch ends the run with the
// memory message.
std::uint64_t CentreFixedBytes(const RunSettings& settings, const SliceAtCentres& engine, int n, int m) {
  try {
    return engine.WorkspaceBytes() + RingStep::Bytes(settings.rings, n, m);
  } catch (const std::bad_alloc&) {
    Error("memory allocation error.");
  }
}

ProjectionStore RowStore(const Scan& scan, const EstimateRows& rows, const RunSettings& settings,
                         std::uint64_t fixed_bytes) {
  // All the estimate rows must fit in a single slab within the budget left beside fixed_bytes. A
  // failed plan, or one split over several slabs, ends the run.
  SlabPlan plan;
  if (!PlanSlabs(rows.first, rows.last, 0.0, scan.height(), scan.width(), scan.views(), settings.shares,
                 scan.ScratchBytesPerRow(), MemoryBudget(settings.memory, settings.job_memory, fixed_bytes), &plan) ||
      plan.slabs.size() != 1)
    Error("memory allocation error.");
  return ObtainProjectionStore(plan.slabs[0].kept, 0.0, scan.views(), scan.width());
}

namespace {

// Row `slice` of every view from the filled store into P, with the ring removal
// step: the sinogram quelmo reconstructs.
void GatherRowSinogram(ProjectionStore& store, int slice, RingStep& rings, float* const* P) {
  // The gather comes first, so ring removal works on the row as gathered, as it would be
  // reconstructed.
  store.Gather(slice, P);
  rings.Apply(P);
}

}  // namespace

void ReadEachRow(const Scan& scan, int slice, const EstimateRows& rows, const RunSettings& settings,
                 ProjectionStore& store, RingStep& rings, float* const* P, Progress* progress,
                 const std::function<void(int row, const float* const* P)>& each) {
  // Pixels are repaired before the store is filled, and only when ring removal is on.
  store.RepairPixels(settings.rings.on());
  store.Fill(scan, settings.shares, settings.kernels->minusLnRow, progress);
  // P is overwritten for every row, so `each` must use the sinogram before it returns.
  for (int row = rows.first; row <= rows.last; ++row) {
    GatherRowSinogram(store, row, rings, P);
    each(row, P);
  }
  // rows.last is never below slice. When it lies above, the slice is gathered again so that P ends
  // with row slice's sinogram.
  if (rows.last != slice) GatherRowSinogram(store, slice, rings, P);
}

const float* const* ReadSliceRows(const Scan& scan, int slice, const EstimateRows& rows, const RunSettings& settings,
                                  ProjectionStore& store, RingStep& rings, MeanSinogram* mean, float* const* P,
                                  Progress* progress) {
  // For a single row, no mean is formed and P, holding the slice, is returned.
  if (rows.count() == 1) {
    ReadEachRow(scan, slice, rows, settings, store, rings, P, progress, [](int, const float* const*) {});
    return P;
  }
  // Each row is added to the mean. Finish divides by the number added, and P still ends holding
  // the slice alone.
  ReadEachRow(scan, slice, rows, settings, store, rings, P, progress,
              [mean](int, const float* const* row) { mean->Add(row); });
  return mean->Finish();
}

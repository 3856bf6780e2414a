// The slab planner: a pure function of the range, the geometry and the budget.
#include "store/slab_plan.h"

#include <algorithm>

std::uint64_t BytesPerKeptRow(int width, int nviews, int readers, std::uint64_t scratch_per_row) {
  // width < 2^31 and nviews, readers < 2^31, scratch_per_row below 2^32 (a few bytes a
  // pixel): at most 2^33 * 2^31 + 2^32 * 2^31 bytes, far below 2^64.
  const std::uint64_t n = static_cast<std::uint64_t>(width);
  return n * 4 * static_cast<std::uint64_t>(nviews) + scratch_per_row * static_cast<std::uint64_t>(readers);
}

int OneSliceRows(int layer1, int layer2, double Dz, int height) {
  int most = 0;
  for (int i = layer1; i <= layer2; ++i) most = std::max(most, WorkOutKeptRows(i, i, Dz, height).nkept);
  return most;
}

namespace {

// Greedy split with slabs of at most capacity kept rows; false when one slice alone
// needs more.
bool Split(int layer1, int layer2, double Dz, int height, std::uint64_t capacity, SlabPlan* plan) {
  plan->slabs.clear();
  plan->rows = 0;
  for (int first = layer1; first <= layer2;) {
    if (static_cast<std::uint64_t>(WorkOutKeptRows(first, first, Dz, height).nkept) > capacity)
      return false;
    // The kept rows of first..last grow with last: find the largest last that fits.
    int lo = first, hi = layer2;
    while (lo < hi) {
      const int mid = lo + (hi - lo + 1) / 2;
      if (static_cast<std::uint64_t>(WorkOutKeptRows(first, mid, Dz, height).nkept) <= capacity)
        lo = mid;
      else
        hi = mid - 1;
    }
    const Slab slab{first, lo, WorkOutKeptRows(first, lo, Dz, height)};
    plan->slabs.push_back(slab);
    plan->rows = std::max(plan->rows, slab.kept.nkept);
    if (lo == layer2) break;
    first = lo + 1;
  }
  return true;
}

}  // namespace

bool PlanSlabs(int layer1, int layer2, double Dz, int height, int width, int nviews, int readers,
               std::uint64_t scratch_per_row, std::uint64_t budget, SlabPlan* plan) {
  const std::uint64_t per_row = std::max<std::uint64_t>(1, BytesPerKeptRow(width, nviews, readers, scratch_per_row));
  const KeptRows whole = WorkOutKeptRows(layer1, layer2, Dz, height);
  if (static_cast<std::uint64_t>(whole.nkept) <= budget / per_row) {
    plan->slabs.assign(1, Slab{layer1, layer2, whole});
    plan->rows = whole.nkept;
    plan->buffers = 1;
    return true;
  }
  plan->buffers = 2;
  if (Split(layer1, layer2, Dz, height, budget / 2 / per_row, plan)) return true;
  plan->buffers = 1;
  return Split(layer1, layer2, Dz, height, budget / per_row, plan);
}

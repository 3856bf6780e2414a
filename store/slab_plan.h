// Slabs: how a slice range is split when the rows it needs do not fit the memory
// budget at once. A slab is a run of consecutive slices; it holds the rows its
// slices need (with the margin the vertical displacement asks for) of every view.
#pragma once

#include <cstdint>
#include <vector>

#include "store/row_window.h"

struct Slab {
  int first = 0, last = -1;  // slices first..last (inclusive)
  KeptRows kept;             // the image rows they need
};

struct SlabPlan {
  std::vector<Slab> slabs;  // consecutive and ascending, covering the range
  int rows = 0;             // kept rows of the largest slab: what a slab buffer holds
  int buffers = 1;          // 2: the next slab is read while the current one is reconstructed
};

// Bytes one kept row costs: its values in every view (4-byte floats) and one view's
// row in each reading thread's scratch (the source's scratch_per_row bytes: the raw
// 16-bit pixels of a HiPic scan, 2 * width).
std::uint64_t BytesPerKeptRow(int width, int nviews, int readers, std::uint64_t scratch_per_row);

// The most kept rows one slice of layer1..layer2 needs on its own.
int OneSliceRows(int layer1, int layer2, double Dz, int height);

// Plans the slabs of slices layer1..layer2 for a budget in bytes:
//  - the whole range in one slab (read once, as without a budget) when its rows fit;
//  - else slabs as large as two of them fit side by side, so that reading the next
//    overlaps reconstructing the current one;
//  - else slabs as large as one fits, read while nothing is reconstructed.
// Slabs are filled greedily from layer1. Returns false when one slice's own rows do
// not fit the budget.
bool PlanSlabs(int layer1, int layer2, double Dz, int height, int width, int nviews, int readers,
               std::uint64_t scratch_per_row, std::uint64_t budget, SlabPlan* plan);

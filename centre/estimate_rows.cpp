// The rows of the sinogram estimates and their mean.
#include "centre/estimate_rows.h"

#include <algorithm>
#include <cstddef>

// The reach is clamped by the rows on both sides, so the rows stay symmetric about the slice
// inside the image; for example, slice 0 or the last row gives reach 0, just the slice itself.
EstimateRows EstimateRowsOf(int slice, int height) {
  const int reach = std::max(0, std::min({kEstimateReach, slice, height - 1 - slice}));
  return EstimateRows{slice - reach, slice + reach};
}

MeanSinogram::MeanSinogram(int n, int m)
    : n_(n), m_(m),
      values_(std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(n) * static_cast<std::size_t>(m))),
      rows_(static_cast<std::size_t>(m)) {
  // Each view's row points into the one contiguous n x m block.
  for (int j = 0; j < m; ++j) rows_[j] = values_.get() + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
}

std::uint64_t MeanSinogram::Bytes(int n, int m) {
  return static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(m) * sizeof(float) +
         static_cast<std::uint64_t>(m) * sizeof(float*);
}

void MeanSinogram::Add(const float* const* P) {
  for (int j = 0; j < m_; ++j) {
    float* sum = rows_[j];
    // The first sinogram is copied rather than added, because the block starts uninitialised.
    if (added_ == 0) {
      std::copy(P[j], P[j] + n_, sum);
    } else {
      for (int s = 0; s < n_; ++s) sum[s] += P[j][s];
    }
  }
  ++added_;
}

float* const* MeanSinogram::Finish() {
  const float count = static_cast<float>(added_);
  for (int j = 0; j < m_; ++j)
    for (int s = 0; s < n_; ++s) rows_[j][s] /= count;
  // Resetting the count makes the next Add copy over these means and start a new sum.
  added_ = 0;
  return rows_.data();
}

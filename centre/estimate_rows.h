// The rows the automatic form's sinogram estimates are taken from, and their mean.
//
// The axis is the same in neighbouring image rows while their noise is their own,
// and the mean of their sinograms is the sinogram of their mean object about that
// axis: the seam and the centroid fit hold for it as for one row, with the noise
// of each view cut by the square root of the rows. The seam compares four views,
// so on wide samples at a low dose that noise is what limits it (the mean of three
// rows halved its error there). The rows lie as many on each side of the slice
// (the image's ends clip both sides alike), so that an axis that tilts linearly
// averages to the slice's own centre; rows of different mass weigh differently,
// which moves the estimate by at most kEstimateReach times the tilt per row.
// The candidates are reconstructed from the slice's own sinogram.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int kEstimateReach = 2;  // rows on each side of the slice

struct EstimateRows {
  int first = 0, last = 0;
  int count() const { return last - first + 1; }
};

// slice - r .. slice + r, r = min(kEstimateReach, slice, height - 1 - slice).
EstimateRows EstimateRowsOf(int slice, int height);

// The mean of sinograms of m views of n channels, added one by one: summed in
// float in the order added, then each sum divided by the number added.
class MeanSinogram {
 public:
  // Throws std::bad_alloc when its m x n floats cannot be obtained.
  MeanSinogram(int n, int m);
  static std::uint64_t Bytes(int n, int m);

  void Add(const float* const* P);
  // The mean of the sinograms added since the last Finish (at least one), valid
  // until the next Add.
  float* const* Finish();

 private:
  int n_, m_, added_ = 0;
  std::unique_ptr<float[]> values_;  // set by the first Add
  std::vector<float*> rows_;
};

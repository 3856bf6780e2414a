// Channel offsets and the running median of the sinogram estimates.
#include "centre/view_cleaning.h"

#include <algorithm>
#include <array>
#include <cstddef>

std::vector<double> ChannelOffsets(const float* const* P, int n, int first, int count, int width) {
  std::vector<double> mean(static_cast<std::size_t>(n), 0.0), offsets(static_cast<std::size_t>(n), 0.0);
  for (int v = first; v < first + count; ++v)
    for (int s = 0; s < n; ++s) mean[s] += P[v][s];
  for (int s = 0; s < n; ++s) mean[s] /= count;
  const int half = width / 2;
  for (int s = half; s <= n - 1 - half; ++s) {
    std::array<double, kMaxOffsetWidth> w;
    for (int k = 0; k < width; ++k) w[k] = mean[s - half + k];
    std::nth_element(w.begin(), w.begin() + half, w.begin() + width);
    offsets[s] = mean[s] - w[half];
  }
  return offsets;
}

namespace {

// The median of five numbers by seven compare-exchanges (a network that leaves the
// median in the middle place whatever the order of its inputs), without branches.
// For numbers (no NaN) it is the median nth_element gives: the same value.
inline void Order(double& a, double& b) {
  const double low = std::min(a, b), high = std::max(a, b);
  a = low;
  b = high;
}
inline double MedianOf5(double p0, double p1, double p2, double p3, double p4) {
  Order(p0, p1);
  Order(p3, p4);
  Order(p0, p3);
  Order(p1, p4);
  Order(p1, p2);
  Order(p2, p3);
  Order(p1, p2);
  return p2;
}

}  // namespace

void RunningMedian5(std::span<const double> in, std::span<double> out) {
  const int n = static_cast<int>(in.size());
  for (int s = 0; s < n; ++s) {
    if (s < 2 || s > n - 3) {
      out[s] = in[s];
      continue;
    }
    out[s] = MedianOf5(in[s - 2], in[s - 1], in[s], in[s + 1], in[s + 2]);
  }
}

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

void RunningMedian5(std::span<const double> in, std::span<double> out) {
  const int n = static_cast<int>(in.size());
  for (int s = 0; s < n; ++s) {
    if (s < 2 || s > n - 3) {
      out[s] = in[s];
      continue;
    }
    std::array<double, 5> w = {in[s - 2], in[s - 1], in[s], in[s + 1], in[s + 2]};
    std::nth_element(w.begin(), w.begin() + 2, w.end());
    out[s] = w[2];
  }
}

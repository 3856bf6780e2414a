// The seam of a half turn: the last views against the first ones reflected.
#include "centre/mirror_fit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <cmath>
#include <vector>

#include "centre/centre_metrics.h"

namespace {

constexpr int kSeamViews = 4;  // views M-2, M-1 (as they are) and 0, 1 (reflected)
constexpr double kFineStep = 0.02;
constexpr int kFineReach = 30;  // fine grid: +-0.6 channel about the coarse best

// What the views of one half of the scan share channel by channel: the mean of
// each channel over those views less its running median over nine channels.
// Stripes (channels the flat field does not correct), dead channels and the noise
// of the I0 images are such offsets; the sample's share of the mean varies slowly
// along the row and stays in the median. Each end of the seam is corrected with
// its own half, as the I0 images that normalise it differ.
std::vector<double> ChannelOffsets(const float* const* P, int n, int first, int count) {
  std::vector<double> mean(static_cast<std::size_t>(n), 0.0), offsets(static_cast<std::size_t>(n), 0.0);
  for (int v = first; v < first + count; ++v)
    for (int s = 0; s < n; ++s) mean[s] += P[v][s];
  for (int s = 0; s < n; ++s) mean[s] /= count;
  for (int s = 4; s <= n - 5; ++s) {
    std::array<double, 9> w;
    for (int k = 0; k < 9; ++k) w[k] = mean[s - 4 + k];
    std::nth_element(w.begin(), w.begin() + 4, w.end());
    offsets[s] = mean[s] - w[4];
  }
  return offsets;
}

// The four seam views, their channel offsets removed, each through a five-channel
// running median (zingers, what is left of dead channels) and then passes of the
// binomial 1 4 6 4 1 / 16 along the row against the noise: 16 for the
// half-channel grid, where low-dose scans need it, 4 for the fine grid, where
// detail matters; the two channels at each end are kept as they are. The filters
// are symmetric, so they commute with the reflection and move no centre.
constexpr int kCoarsePasses = 16;
constexpr int kFinePasses = 4;
using Profiles = std::array<std::vector<double>, kSeamViews>;
Profiles SeamProfiles(const float* const* P, int n, int m, int passes) {
  const int views[kSeamViews] = {m - 2, m - 1, 0, 1};
  const int window = m / 2;
  const std::vector<double> end_offsets = ChannelOffsets(P, n, m - window, window),
                            start_offsets = ChannelOffsets(P, n, 0, window);
  Profiles f;
  std::vector<double> before(static_cast<std::size_t>(n));
  for (int k = 0; k < kSeamViews; ++k) {
    const float* row = P[views[k]];
    const std::vector<double>& offsets = k < 2 ? end_offsets : start_offsets;
    for (int s = 0; s < n; ++s) before[s] = row[s] - offsets[s];
    std::vector<double>& out = f[k];
    out.resize(static_cast<std::size_t>(n));
    for (int s = 0; s < n; ++s) {
      if (s < 2 || s > n - 3) {
        out[s] = before[s];
        continue;
      }
      std::array<double, 5> w = {before[s - 2], before[s - 1], before[s], before[s + 1], before[s + 2]};
      std::nth_element(w.begin(), w.begin() + 2, w.end());
      out[s] = w[2];
    }
    for (int pass = 0; pass < passes; ++pass) {
      before = out;
      for (int s = 2; s <= n - 3; ++s)
        out[s] = (before[s - 2] + 4 * before[s - 1] + 6 * before[s] + 4 * before[s + 1] + before[s + 2]) / 16.0;
    }
  }
  return f;
}

// The profiles interpolated at i + phi (cubic convolution, a = -1/2) for 1 <= i <=
// n - 3; other entries 0. phi = 0 gives the samples themselves.
Profiles Shifted(const Profiles& f, int n, double phi) {
  const double x = phi, y = 1 - phi;
  // Weights of samples i-1, i, i+1, i+2.
  const double w0 = -0.5 * x * y * y;
  const double w1 = 1 - 2.5 * x * x + 1.5 * x * x * x;
  const double w2 = 1 - 2.5 * y * y + 1.5 * y * y * y;
  const double w3 = -0.5 * y * x * x;
  Profiles g;
  for (int k = 0; k < kSeamViews; ++k) {
    g[k].assign(static_cast<std::size_t>(n), 0.0);
    const std::vector<double>& v = f[k];
    for (int i = 1; i <= n - 3; ++i) g[k][i] = w0 * v[i - 1] + w1 * v[i] + w2 * v[i + 1] + w3 * v[i + 2];
  }
  return g;
}

// The measure at centre floor + phi, from the profiles shifted by phi; NaN when
// the ends share fewer than n / 4 channels or nothing but zeros.
double Cost(const Profiles& g, int n, int floor) {
  const int reach = std::min(floor - 1, n - 3 - floor);
  if (!(2 * reach + 1 >= n / 4) || reach < 1) return NAN;
  double rough = 0, energy = 0;
  for (int t = -reach; t <= reach; ++t) {
    const double a = g[0][floor + t], b = g[1][floor + t], c = g[2][floor - t], d = g[3][floor - t];
    const double r = a - 3 * b + 3 * c - d;
    rough += r * r;
    energy += a * a + b * b + c * c + d * d;
  }
  if (!(energy > 0)) return NAN;
  return rough / energy;
}

}  // namespace

double MirrorCost(const float* const* P, int n, int m, double c) {
  if (m < kSeamViews || n < 8 || !(c >= 0 && c < n)) return NAN;
  const int floor = static_cast<int>(std::floor(c));
  return Cost(Shifted(SeamProfiles(P, n, m, kFinePasses), n, c - floor), n, floor);
}

MirrorFit FitMirror(const float* const* P, int n, int m) {
  MirrorFit fit;
  if (m < kSeamViews || n < 8) return fit;
  const Profiles rough = SeamProfiles(P, n, m, kCoarsePasses);
  const Profiles half = Shifted(rough, n, 0.5);
  const Profiles f = SeamProfiles(P, n, m, kFinePasses);
  // The half-channel grid: entry 2 i + h is the centre i + h / 2.
  std::vector<double> coarse(2 * static_cast<std::size_t>(n), NAN);
  int best = -1;
  for (int i = 0; i < n; ++i)
    for (int h = 0; h < 2; ++h) {
      const double cost = Cost(h ? half : rough, n, i);
      coarse[2 * i + h] = cost;
      if (!std::isnan(cost) && (best < 0 || cost < coarse[best])) best = 2 * i + h;
    }
  if (best < 0) return fit;

  std::vector<double> valid;
  double rival = NAN;
  for (int e = 0; e < 2 * n; ++e) {
    if (std::isnan(coarse[e])) continue;
    valid.push_back(coarse[e]);
    if (std::abs(e - best) > 2 * kMirrorRivalDistance && !(coarse[e] >= rival)) rival = coarse[e];
  }
  std::nth_element(valid.begin(), valid.begin() + valid.size() / 2, valid.end());
  const double median = valid[valid.size() / 2];

  // The fine grid about the coarse best, then the vertex of the parabola through
  // the lowest fine cost and its neighbours.
  const double c0 = best * 0.5;
  double fine[2 * kFineReach + 1];
  int fbest = -1;
  for (int j = -kFineReach; j <= kFineReach; ++j) {
    const double c = c0 + j * kFineStep;
    double cost = NAN;
    if (c >= 0 && c < n) {
      const int floor = static_cast<int>(std::floor(c));
      cost = Cost(Shifted(f, n, c - floor), n, floor);
    }
    fine[j + kFineReach] = cost;
    if (!std::isnan(cost) && (fbest < 0 || cost < fine[fbest])) fbest = j + kFineReach;
  }
  if (fbest < 0) return fit;
  double centre = c0 + (fbest - kFineReach) * kFineStep;
  // A lowest fine cost without examined neighbours on both sides is no minimum.
  fit.inside = fbest > 0 && fbest < 2 * kFineReach && !std::isnan(fine[fbest - 1]) && !std::isnan(fine[fbest + 1]);
  if (fit.inside) centre += kFineStep * ParabolaVertex(fine[fbest - 1], fine[fbest], fine[fbest + 1]);
  fit.centre = centre;
  fit.cost = fine[fbest];
  fit.depth = median > 0 ? coarse[best] / median : 1.0;
  fit.rival = coarse[best] > 0 ? rival / coarse[best] : (std::isnan(rival) ? NAN : INFINITY);
  return fit;
}

MirrorFit FitFullTurnMirror(const float* const* P, int n, int m) {
  MirrorFit fit;
  const int half = m / 2;  // pairs: v = 0 .. half - 1, for even and odd m alike
  if (half < 1 || n < 8) return fit;
  const int used = std::min(half, kFullTurnPairs);
  const auto un = static_cast<std::size_t>(n);
  std::vector<double> view, partner, cost;
  try {
    view.resize(static_cast<std::size_t>(used) * un);
    partner.resize(static_cast<std::size_t>(used) * un);
    cost.resize(2 * un);
  } catch (const std::bad_alloc&) {
    return fit;
  }
  auto value = [](float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; };
  for (int i = 0; i < used; ++i) {
    const int v = static_cast<int>(static_cast<std::int64_t>(i) * half / used);
    double* a = &view[static_cast<std::size_t>(i) * un];
    double* b = &partner[static_cast<std::size_t>(i) * un];
    for (int s = 0; s < n; ++s) {
      a[s] = value(P[v][s]);
      b[s] = m % 2 == 0 ? value(P[v + half][s]) : 0.5 * (value(P[v + half][s]) + value(P[v + half + 1][s]));
    }
  }
  // k = 2c from 1 to 2n - 3 (0 < c < n - 1); NaN where not examined.
  const int min_overlap = std::max(4, n / 8);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < 2 * n - 1; ++k) {
    cost[static_cast<std::size_t>(k)] = nan;
    const int s0 = std::max(0, k - (n - 1)), s1 = std::min(n - 1, k);
    if (k < 1 || k > 2 * n - 3 || s1 - s0 + 1 < min_overlap) continue;
    double num = 0, den = 0;
    for (int i = 0; i < used; ++i) {
      const double* a = &view[static_cast<std::size_t>(i) * un];
      const double* b = &partner[static_cast<std::size_t>(i) * un];
      for (int s = s0; s <= s1; ++s) {
        const double d = b[s] - a[k - s];
        num += d * d;
        den += b[s] * b[s] + a[k - s] * a[k - s];
      }
    }
    if (den > 0) cost[static_cast<std::size_t>(k)] = num / den;
  }
  int best = -1;
  std::vector<double> finite;
  for (int k = 0; k < 2 * n - 1; ++k) {
    const double c = cost[static_cast<std::size_t>(k)];
    if (!std::isfinite(c)) continue;
    finite.push_back(c);
    if (best < 0 || c < cost[static_cast<std::size_t>(best)]) best = k;
  }
  if (best < 0) return fit;
  const double at = cost[static_cast<std::size_t>(best)];
  double offset = 0;
  if (best > 0 && best < 2 * n - 2) {
    const double before = cost[static_cast<std::size_t>(best - 1)], after = cost[static_cast<std::size_t>(best + 1)];
    if (std::isfinite(before) && std::isfinite(after)) offset = ParabolaVertex(before, at, after);
  }
  fit.centre = (best + offset) * 0.5;
  fit.cost = at;
  std::sort(finite.begin(), finite.end());
  const double median = finite[finite.size() / 2];
  fit.depth = median > 0 ? at / median : 1.0;
  double rival = HUGE_VAL;
  for (int k = 0; k < 2 * n - 1; ++k) {
    const double c = cost[static_cast<std::size_t>(k)];
    if (std::isfinite(c) && std::fabs(k - best) * 0.5 > kMirrorRivalDistance) rival = std::min(rival, c);
  }
  fit.rival = at > 0 ? rival / at : HUGE_VAL;
  return fit;
}

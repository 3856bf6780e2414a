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
#include "centre/view_cleaning.h"

namespace {

constexpr int kSeamViews = 4;  // views M-2, M-1 (as they are) and 0, 1 (reflected)
constexpr double kFineStep = 0.02;
constexpr int kFineReach = 30;  // fine grid: +-0.6 channel about the coarse best

// The four seam views, their channel offsets removed (each end with the offsets of
// its own half of the scan: the I0 images that normalise it differ), each through
// the five-channel running median (view_cleaning.h); for the half-channel
// grid then 16 passes of the binomial 1 4 6 4 1 / 16 along the row against the
// noise (low-dose scans need that much), the two channels at each end kept as they
// are. The fine grid smooths as it evaluates (FineSeam below). The filters are
// symmetric, so they commute with the reflection and move no centre.
constexpr int kCoarsePasses = 16;
constexpr int kSeamOffsetWidth = 9;
using Profiles = std::array<std::vector<double>, kSeamViews>;
Profiles SeamProfiles(const float* const* P, int n, int m, int passes) {
  const int views[kSeamViews] = {m - 2, m - 1, 0, 1};
  const int window = m / 2;
  const std::vector<double> end_offsets = ChannelOffsets(P, n, m - window, window, kSeamOffsetWidth),
                            start_offsets = ChannelOffsets(P, n, 0, window, kSeamOffsetWidth);
  Profiles f;
  std::vector<double> before(static_cast<std::size_t>(n));
  for (int k = 0; k < kSeamViews; ++k) {
    const float* row = P[views[k]];
    const std::vector<double>& offsets = k < 2 ? end_offsets : start_offsets;
    for (int s = 0; s < n; ++s) before[s] = row[s] - offsets[s];
    std::vector<double>& out = f[k];
    out.resize(static_cast<std::size_t>(n));
    RunningMedian5(before, out);
    for (int pass = 0; pass < passes; ++pass) {
      before = out;
      for (int s = 2; s <= n - 3; ++s)
        out[s] = (before[s - 2] + 4 * before[s - 1] + 6 * before[s] + 4 * before[s + 1] + before[s + 2]) / 16.0;
    }
  }
  return f;
}

// The profiles interpolated at i + phi (cubic convolution, a = -1/2) for 1 <= i <=
// n - 3; other entries 0. phi = 0 gives the samples themselves. Used for the
// half-channel grid only: at phi = 1/2 the weights are symmetric, so both ends of the
// seam are shifted by exactly half a channel.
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

// Whether centres floor .. floor + 1 are examined: the offsets t with both floor + t
// and floor - t inside 1 .. n - 3 must span a quarter of the row.
int SeamReach(int n, int floor) { return std::min(floor - 1, n - 3 - floor); }
bool Examined(int n, int floor) {
  const int reach = SeamReach(n, floor);
  return reach >= 1 && 2 * reach + 1 >= n / 4;
}

// The measure of the half-channel grid at centre floor + phi, from the profiles
// shifted by phi; NaN when the centre is not examined or the ends see nothing but
// zeros.
double Cost(const Profiles& g, int n, int floor) {
  if (!Examined(n, floor)) return NAN;
  const int reach = SeamReach(n, floor);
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

// e^x for -22 <= x <= 0, the same bits on every machine: e^(x/32) by its Taylor
// series (16 terms, |x/32| <= 0.69: the first term left out is below 5e-18), then
// squared five times. Only +, * and / in a fixed order.
double ExpOfNegative(double x) {
  const double y = x / 32;
  double term = 1, sum = 1;
  for (int k = 1; k <= 16; ++k) {
    term = term * y / k;
    sum += term;
  }
  for (int k = 0; k < 5; ++k) sum *= sum;
  return sum;
}

// The fine grid's measure at any centre c.
//
// Smoothing. The end views are read at c + t and the start views at c - t for whole
// offsets t: both points lie phi = c - floor(c) past a channel i, so both take the
// same weights, a Gaussian of sigma = 2 channels at the distances i + phi - j of the
// channels j = i - 12 .. i + 13, normalised to sum 1:
//   F(i + phi) = sum_j f(j) g(i + phi - j).
// By Poisson's summation these weights answer a wave of w radians per channel
// (|w| <= pi) with e^(i w phi) e^(-sigma^2 w^2 / 2), up to e^(-sigma^2 pi^2 / 2) <
// 3e-9 (and below 2e-10 for the weights beyond the 26): a shift by exactly phi and
// the same smoothing whatever phi. Both ends are thus one smoothed profile each,
// read at c + t and at c - t, and the filter commutes with the reflection at every
// centre, not only where 2c is whole. Cubic convolution does not: its smoothing and
// its shift vary with phi (at phi = 1/4 it moves a wave of 8 channels 0.01 channel
// short, and the reflected end as much the other way); the half-channel grid uses
// it only at phi = 0 and 1/2, where it shifts exactly. A profile is read beyond its
// row as its end channel.
//
// Continuity. Offset t enters with weight min(1, d / 8), d the distance of c + t
// and of c - t from the nearer end of the row, so that the measure changes
// continuously with c. Summed with weight 1 up to a limit set by floor(c), the
// offsets changed by one at every whole centre, the measure jumped there (by 0.3 %
// near the minimum on a sample wider than the row) and a parabola through three
// fine costs across the jump moved the centre by up to 0.05 channel. Which centres
// are examined is unchanged (Examined).
constexpr double kFineSigma = 2.0;
constexpr int kFineRadius = 12;
constexpr int kFineTaps = 2 * kFineRadius + 2;  // channels i - 12 .. i + 13
constexpr double kFineTaper = 8.0;

class FineSeam {
 public:
  FineSeam(const Profiles& f, int n) : n_(n) {
    for (int k = 0; k < kSeamViews; ++k) {
      padded_[k].resize(static_cast<std::size_t>(n) + 2 * kPad);
      for (int q = 0; q < n + 2 * kPad; ++q) padded_[k][q] = f[k][std::clamp(q - kPad, 0, n - 1)];
    }
  }

  double Cost(double c) const {
    if (!(c >= 0 && c < n_)) return NAN;
    const int floor = static_cast<int>(std::floor(c));
    if (!Examined(n_, floor)) return NAN;
    const double phi = c - floor;
    std::array<double, kFineTaps> w;
    double total = 0;
    for (int q = 0; q < kFineTaps; ++q) {  // channel i - kFineRadius + q
      const double d = phi + kFineRadius - q;
      w[q] = ExpOfNegative(-d * d / (2 * kFineSigma * kFineSigma));
      total += w[q];
    }
    for (double& x : w) x /= total;
    double rough = 0, energy = 0;
    for (int t = -floor; t <= n_ - 1 - floor; ++t) {
      const double x = c + t, y = c - t;
      const double d = std::min(std::min(x, n_ - 1 - x), std::min(y, n_ - 1 - y));
      if (!(d > 0)) continue;
      const double weight = std::min(1.0, d / kFineTaper);
      const double a = At(0, floor + t, w), b = At(1, floor + t, w), e = At(2, floor - t, w),
                   g = At(3, floor - t, w);
      const double r = a - 3 * b + 3 * e - g;
      rough += weight * (r * r);
      energy += weight * (a * a + b * b + e * e + g * g);
    }
    if (!(energy > 0)) return NAN;
    return rough / energy;
  }

 private:
  static constexpr int kPad = kFineRadius + 1;
  // Profile k smoothed at i + phi, 0 <= i <= n - 1.
  double At(int k, int i, const std::array<double, kFineTaps>& w) const {
    const double* p = &padded_[k][static_cast<std::size_t>(i - kFineRadius + kPad)];
    double sum = 0;
    for (int q = 0; q < kFineTaps; ++q) sum += w[q] * p[q];
    return sum;
  }
  int n_;
  std::array<std::vector<double>, kSeamViews> padded_;
};

}  // namespace

double MirrorCost(const float* const* P, int n, int m, double c) {
  if (m < kSeamViews || n < 8 || !(c >= 0 && c < n)) return NAN;
  return FineSeam(SeamProfiles(P, n, m, 0), n).Cost(c);
}

MirrorFit FitMirror(const float* const* P, int n, int m) {
  MirrorFit fit;
  if (m < kSeamViews || n < 8) return fit;
  const Profiles rough = SeamProfiles(P, n, m, kCoarsePasses);
  const Profiles half = Shifted(rough, n, 0.5);
  const FineSeam f(SeamProfiles(P, n, m, 0), n);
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
    const double cost = f.Cost(c0 + j * kFineStep);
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

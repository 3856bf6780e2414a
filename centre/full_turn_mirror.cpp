// The overlap of a full turn: views half a turn apart against each other mirrored.
#include "centre/full_turn_mirror.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "centre/centre_metrics.h"

// The centre comes from the lowest measure on the half-channel grid k = 2c. depth and rival also
// come from the grid's finite measures. A fit with a NaN centre comes back where it cannot be
// formed.
MirrorFit FitFullTurnMirror(const float* const* P, int n, int m) {
  MirrorFit fit;
  const int half = m / 2;  // pairs: v = 0 .. half - 1, for even and odd m alike
  // With fewer than two views (half < 1) or fewer than 8 channels, the default fit with its NaN
  // centre is returned.
  if (half < 1 || n < 8) return fit;
  const int used = std::min(half, kFullTurnPairs);
  const auto un = static_cast<std::size_t>(n);
  std::vector<double> view, partner, cost;
  // A failed allocation returns the default fit, with its NaN centre, instead of ending the run.
  try {
    view.resize(static_cast<std::size_t>(used) * un);
    partner.resize(static_cast<std::size_t>(used) * un);
    cost.resize(2 * un);
  } catch (const std::bad_alloc&) {
    return fit;
  }
  // Non-finite samples count as 0, so they add nothing to the difference or to the energy.
  auto value = [](float x) { return std::isfinite(x) ? static_cast<double>(x) : 0.0; };
  for (int i = 0; i < used; ++i) {
    // The pairs spread evenly over the first half turn, e.g. half = 180 and used = 64 give v = 0,
    // 2, ..., 177 for i = 63. The product is taken in 64 bits so that i * half cannot overflow.
    const int v = static_cast<int>(static_cast<std::int64_t>(i) * half / used);
    double* a = &view[static_cast<std::size_t>(i) * un];
    double* b = &partner[static_cast<std::size_t>(i) * un];
    for (int s = 0; s < n; ++s) {
      a[s] = value(P[v][s]);
      // With an odd m, v + half + 1 is at most 2 half = m - 1. For m = 5, view 0 pairs with the
      // mean of views 2 and 3.
      b[s] = m % 2 == 0 ? value(P[v + half][s]) : 0.5 * (value(P[v + half][s]) + value(P[v + half + 1][s]));
    }
  }
  // k = 2c from 1 to 2n - 3 (0 < c < n - 1); NaN where not examined.
  const int min_overlap = std::max(4, n / 8);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < 2 * n - 1; ++k) {
    cost[static_cast<std::size_t>(k)] = nan;
    // s0 .. s1 are the channels s for which k - s is also a channel. For n = 10 and k = 3 these
    // are 0 .. 3, which is four channels.
    const int s0 = std::max(0, k - (n - 1)), s1 = std::min(n - 1, k);
    if (k < 1 || k > 2 * n - 3 || s1 - s0 + 1 < min_overlap) continue;
    double num = 0, den = 0;
    for (int i = 0; i < used; ++i) {
      const double* a = &view[static_cast<std::size_t>(i) * un];
      const double* b = &partner[static_cast<std::size_t>(i) * un];
      for (int s = s0; s <= s1; ++s) {
        // The partner at s is compared with the view at k - s, which is its mirror about c = k /
        // 2.
        const double d = b[s] - a[k - s];
        num += d * d;
        den += b[s] * b[s] + a[k - s] * a[k - s];
      }
    }
    // Where both sides are all zero, den stays 0 and the entry stays NaN.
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
  // The parabola needs finite neighbours on both sides. Otherwise the offset stays 0 and the
  // centre sits on the grid.
  if (best > 0 && best < 2 * n - 2) {
    const double before = cost[static_cast<std::size_t>(best - 1)], after = cost[static_cast<std::size_t>(best + 1)];
    if (std::isfinite(before) && std::isfinite(after)) offset = ParabolaVertex(before, at, after);
  }
  // The offset is in units of k, so it is halved with it: best = 201 and offset = -0.3 give a
  // centre of 100.35.
  fit.centre = (best + offset) * 0.5;
  fit.cost = at;
  std::sort(finite.begin(), finite.end());
  // finite is not empty here, since best was found among its entries.
  const double median = finite[finite.size() / 2];
  fit.depth = median > 0 ? at / median : 1.0;
  double rival = HUGE_VAL;
  for (int k = 0; k < 2 * n - 1; ++k) {
    const double c = cost[static_cast<std::size_t>(k)];
    // The distance is in channels: |k - best| / 2 > 3 needs more than 6 grid steps.
    if (std::isfinite(c) && std::fabs(k - best) * 0.5 > kMirrorRivalDistance) rival = std::min(rival, c);
  }
  // rival stays HUGE_VAL when no distant finite measure exists, or when the best measure is 0.
  fit.rival = at > 0 ? rival / at : HUGE_VAL;
  return fit;
}

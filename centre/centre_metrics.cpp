// Sinogram estimate, slice score and parabola of the centre search.
#include "centre/centre_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "centre/view_cleaning.h"

namespace {

// Mass and centroid of one view; false when its mass is not positive.
bool Centroid(std::span<const double> row, double* mass, double* centroid) {
  double sum = 0, first = 0;
  for (std::size_t s = 0; s < row.size(); ++s) {
    const double p = row[s];
    if (!std::isfinite(p)) continue;
    sum += p;
    first += static_cast<double>(s) * p;
  }
  if (!(sum > 0)) return false;
  *mass = sum;
  *centroid = first / sum;
  return true;
}

long double Det(const long double a[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

constexpr int kCentroidOffsetWidth = 3;

}  // namespace

CentroidFit FitCentroids(const float* const* P, int n, int m) {
  CentroidFit fit;
  // Each view's centroid once its channel offsets (over the whole scan) and its
  // zingers are out: the I0 images' noise alone, a fixed pattern along the row with
  // the row's length as lever, moved the fit by up to 0.13 channel on scans of 1024
  // channels; without it by 0.03. Offsets one channel wide only: a median over
  // nine channels took the horns of a small object off the axis and moved the fit
  // by 0.3 channel on a 64-channel row.
  const std::vector<double> offsets = ChannelOffsets(P, n, 0, m, kCentroidOffsetWidth);
  std::vector<double> shifted(static_cast<std::size_t>(n)), cleaned(static_cast<std::size_t>(n));
  std::vector<double> centroids(static_cast<std::size_t>(m), NAN);
  // Normal equations of c(v) ~ a + b cos + c sin, in long double: the columns are
  // far from orthogonal over a half turn.
  long double A[3][3] = {}, y[3] = {};
  long double mass_sum = 0, mass_squares = 0;
  const double dt = 3.141592653589793 / m;
  for (int v = 0; v < m; ++v) {
    for (int s = 0; s < n; ++s) shifted[s] = P[v][s] - offsets[s];
    RunningMedian5(shifted, cleaned);
    double mass, c;
    if (!Centroid(cleaned, &mass, &c)) continue;
    centroids[v] = c;
    const long double basis[3] = {1.0L, std::cos(v * dt), std::sin(v * dt)};
    for (int i = 0; i < 3; ++i) {
      y[i] += basis[i] * c;
      for (int j = 0; j < 3; ++j) A[i][j] += basis[i] * basis[j];
    }
    mass_sum += mass;
    mass_squares += static_cast<long double>(mass) * mass;
    ++fit.views;
  }
  if (fit.views < 3) return fit;
  const long double d = Det(A);
  const long double k = fit.views;
  if (!(std::fabs(d) > 1e-12L * k * k * k)) return fit;
  long double coef[3];
  for (int u = 0; u < 3; ++u) {  // Cramer's rule
    long double B[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) B[i][j] = j == u ? y[i] : A[i][j];
    coef[u] = Det(B) / d;
  }
  fit.centre = static_cast<double>(coef[0]);
  const long double mean = mass_sum / k;
  fit.mass_spread = static_cast<double>(std::sqrt(std::max(0.0L, mass_squares / k - mean * mean)) / mean);
  long double squares = 0;
  for (int v = 0; v < m; ++v) {
    if (std::isnan(centroids[v])) continue;
    const long double r = centroids[v] - (coef[0] + coef[1] * std::cos(v * dt) + coef[2] * std::sin(v * dt));
    squares += r * r;
  }
  fit.residual = static_cast<double>(std::sqrt(squares / k));
  if (n >= 5) {
    double peak = 0, edge = 0;
    for (int v = 0; v < m; ++v) {
      const float* row = P[v];
      for (int s = 0; s < n; ++s)
        if (row[s] > peak) peak = row[s];
      for (const float* end : {row, row + n - 5}) {
        float w[5] = {end[0], end[1], end[2], end[3], end[4]};
        std::nth_element(w, w + 2, w + 5);
        if (w[2] > edge) edge = w[2];
      }
    }
    fit.edge = peak > 0 ? edge / peak : 0;
  }
  return fit;
}

double ScoreSlice(const float* const* rows, int n, double radius, int row_stride) {
  const double f = (n - 1) * 0.5;
  double sum = 0, absolute = 0;
  for (int i = 0; i < n; i += row_stride) {
    const double t = i - f;
    const double w2 = radius * radius - t * t;
    if (w2 < 0) continue;
    const double w = std::sqrt(w2);
    const int c0 = std::max(0, static_cast<int>(std::ceil(f - w)));
    const int c1 = std::min(n - 1, static_cast<int>(std::floor(f + w)));
    for (int c = c0; c <= c1; ++c) {
      const double v = rows[i][c];
      sum += v;
      absolute += std::fabs(v);
    }
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return absolute / std::fabs(sum);
}

double RegionRadius(int n, double rc) {
  const double f = (n - 1) * 0.5;
  return f - std::fabs(f - rc);
}

double ParabolaVertex(double before, double at, double after) {
  const double curvature = before - 2 * at + after;
  if (!(curvature > 0)) return 0;
  const double x = 0.5 * (before - after) / curvature;
  return std::fmax(-0.5, std::fmin(0.5, x));
}

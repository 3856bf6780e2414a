// Times whole slices (CBP) on a synthetic sinogram at realistic sizes, once with
// the reference row kernel and once with the fast twin, and prints the median
// seconds per slice and the wall-clock nanoseconds per pixel-view update (all
// pixels of the region times all views, over CBP_THREADS threads, default 2).
//
//   backproject_bench [repeats]      (default 7 timed slices per case, after one warm-up)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/cbp.h"
#include "engine/cbp_internal.h"

namespace {

// Two discs, one off the axis, sampled at the channel centres: smooth enough to
// look like a scan, with values everywhere in the region.
void FillSinogram(float** P, int n, int m, double r0) {
  const double pi = 3.141592653589793;
  for (int v = 0; v < m; ++v) {
    const double theta = v * (pi / m);
    const double s1 = -r0, s2 = -r0 + 0.2 * n * std::cos(theta) - 0.1 * n * std::sin(theta);
    for (int j = 0; j < n; ++j) {
      double p = 0;
      struct Disc { double sc, R, mu; };
      for (const Disc& disc : {Disc{s1, 0.45 * n, 0.01}, Disc{s2, 0.1 * n, 0.03}}) {
        const double d = j - disc.sc;
        if (std::abs(d) < disc.R) p += 2 * disc.mu * std::sqrt(disc.R * disc.R - d * d);
      }
      P[v][j] = static_cast<float>(p);
    }
  }
}

double MedianSeconds(int repeats, double r0) {
  CBP(1.0, r0, 0.0);  // warm-up
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    CBP(1.0, r0, 0.0);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::printf("%6s %5s %3s  %-9s %12s %14s\n", "N", "M", "K", "kernel", "s/slice", "ns/pixel-view");
  for (const auto& [n, m] : {std::pair{512, 360}, std::pair{1024, 720}}) {
    float** P = InitCBP(n, m);
    if (P == nullptr) {
      std::fprintf(stderr, "not enough memory for N = %d, M = %d.\n", n, m);
      return 1;
    }
    const double r0 = -(n - 1) / 2.0;
    FillSinogram(P, n, m, r0);
    CBP(1.0, r0, 0.0);
    const EngineState s = InspectCBP();
    double pixels = 0;
    for (int i = s.v1; i <= s.v2; ++i) pixels += std::max(0, s.dH[i] + 1);
    for (const auto& [name, row] : {std::pair{"reference", &BackprojectRowRef}, std::pair{"fast", &BackprojectRowFast}}) {
      UseBackprojectRow(row);
      const double t = MedianSeconds(repeats, r0);
      std::printf("%6d %5d %3d  %-9s %12.4f %14.3f\n", n, m, s.K, name, t, t / (pixels * m) * 1e9);
    }
    UseBackprojectRow(BackprojectRowFast);
    TermCBP();
  }
  return 0;
}

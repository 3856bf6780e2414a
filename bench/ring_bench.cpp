// Cost of ring removal beside the reconstruction of the same slice. A phantom
// sinogram (ellipses projected exactly, counts with noise, 3 % of the channels off
// in gain and two dead, -ln taken as the normalisation does; then a second one with
// 20 % off, where the sorting step works on the whole row) is reconstructed by
// the engine with the default kernels at K = 2 and K = 1, and ring removal is run
// on it in each mode on one thread; every figure is the median of the repeats.
// The step's share of a slice is printed two ways: against the K = 2 slice (one
// slice at a time on both cores, the step on one of them) and against the K = 1
// slice (two slices side by side, one core each, as the programs run them).
//
//   ring_bench [--n N] [--m M] [--repeats R]      (defaults 2048, 1500, 5)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/minus_log.h"
#include "common/row_table.h"
#include "engine/engine.h"
#include "engine/kernels.h"
#include "store/ring_removal.h"
#include "tools/acq/acquisition.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.141592653589793;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

RowTable<float> Sinogram(int n, int m, int percent_off) {
  const double r = n / 2.0, rc = (n - 1) / 2.0;
  const std::vector<acq::Ellipse> phantom = {{0.0, 0.0, 0.85 * r, 0.7 * r, 0.0, 0.004},
                                             {0.3 * r, 0.15 * r, 0.25 * r, 0.15 * r, 0.0, 0.012},
                                             {-0.35 * r, -0.2 * r, 0.15 * r, 0.2 * r, 0.0, -0.003}};
  std::vector<double> gain(static_cast<std::size_t>(n), 1.0);
  std::mt19937 rng(5);
  for (int i = 0; i < n * percent_off / 100; ++i) gain[rng() % n] = 1.0 + ((rng() & 1) != 0 ? 0.02 : -0.02);
  std::normal_distribution<double> unit(0.0, 1.0);
  RowTable<float> P(m, n);
  for (int v = 0; v < m; ++v)
    for (int c = 0; c < n; ++c) {
      const double expected = 20000.0 * std::exp(-acq::ProjectPhantom(phantom, v * kPi / m, c, rc, 0.0, 1.0));
      const double counts = c == n / 3 || c == n / 2 + 41 ? 0.0 : std::round(expected * gain[c] + std::sqrt(expected) * unit(rng));
      P.rows()[v][c] = MinusLog(static_cast<float>(counts / 20000.0));
    }
  return P;
}

void Copy(const RowTable<float>& from, float* const* to, int n, int m) {
  std::memcpy(to[0], from.rows()[0], sizeof(float) * static_cast<std::size_t>(n) * m);
}

double SliceSeconds(const RowTable<float>& sinogram, int n, int m, int k, int repeats) {
  const std::unique_ptr<Plan> plan = MakePlan(n, m, k, 1.0, 0.0, DefaultKernels());
  const std::unique_ptr<Centre> centre = plan ? MakeCentre(*plan, -(n - 1) / 2.0) : nullptr;
  const std::unique_ptr<Workspace> ws = plan ? MakeWorkspace(*plan) : nullptr;
  const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(k);
  if (!(plan && centre && ws && runner)) {
    std::fprintf(stderr, "not enough memory.\n");
    std::exit(1);
  }
  std::vector<double> t;
  for (int r = -1; r < repeats; ++r) {
    Copy(sinogram, ws->P.rows(), n, m);
    const auto start = Clock::now();
    ReconstructSlice(*plan, *centre, *ws, *runner);
    if (r >= 0) t.push_back(Since(start));
  }
  return Median(t);
}

double RingSeconds(const RowTable<float>& sinogram, int n, int m, const RingRemoval& mode, int repeats) {
  RowTable<float> P(m, n);
  const std::unique_ptr<RingScratch> scratch = RingScratch::Make(n, m);
  if (!scratch) {
    std::fprintf(stderr, "not enough memory.\n");
    std::exit(1);
  }
  std::vector<double> t;
  for (int r = -1; r < repeats; ++r) {
    Copy(sinogram, P.rows(), n, m);
    const auto start = Clock::now();
    RemoveRings(mode, P.rows(), n, m, *scratch);
    if (r >= 0) t.push_back(Since(start));
  }
  return Median(t);
}

}  // namespace

int main(int argc, char** argv) {
  int n = 2048, m = 1500, repeats = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--n") == 0) n = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--m") == 0) m = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::atoi(argv[i + 1]);
  }
  if (n < 8 || m < 2 || repeats < 1) {
    std::fprintf(stderr, "usage: ring_bench [--n N] [--m M] [--repeats R]\n");
    return 1;
  }
  const RowTable<float> sinogram = Sinogram(n, m, 3);
  const double k2 = SliceSeconds(sinogram, n, m, 2, repeats), k1 = SliceSeconds(sinogram, n, m, 1, repeats);
  std::printf("N %d, M %d, kernels %s, scratch %.1f MB per slice in flight\n", n, m, DefaultKernels().name,
              RingScratchBytes(n, m) / 1e6);
  std::printf("slice (engine)          K=2 %8.4f s   K=1 %8.4f s\n", k2, k1);
  const struct {
    const char* name;
    RingRemoval mode;
  } modes[] = {{"sort", {RingRemoval::Kind::kSort, 21}},
               {"sort:101", {RingRemoval::Kind::kSort, 101}},
               {"all", {RingRemoval::Kind::kAll, 21}}};
  for (const auto& mode : modes) {
    const double t = RingSeconds(sinogram, n, m, mode.mode, repeats);
    std::printf("QUELMO_RINGS=%-9s  %8.4f s   %5.1f %% of a K=2 slice   %5.1f %% of a K=1 slice\n", mode.name, t,
                100 * t / k2, 100 * t / k1);
  }
  // The guard lets the sorting step touch only the channels that carry a stripe; with
  // many of them it sorts and smooths the whole row, as without the guard.
  const RowTable<float> striped = Sinogram(n, m, 20);
  for (const auto& mode : modes) {
    const double t = RingSeconds(striped, n, m, mode.mode, repeats);
    std::printf("%-9s, 20 %% off  %8.4f s   %5.1f %% of a K=2 slice   %5.1f %% of a K=1 slice\n", mode.name, t,
                100 * t / k2, 100 * t / k1);
  }
  return 0;
}

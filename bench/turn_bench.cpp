// Back projection of full turns against half turns at the same sizes: the same
// detector width N and view count M, a half turn (axis a quarter channel off the
// middle), a centred full turn (W = N) and full turns with the axis off the
// middle (W up to about 2N), each on random sinograms through the engine's
// values (plan, centre, workspace, K = 2 shares on two threads, the default
// kernels). It prints per case the median over the repeats of one slice's back
// projection (all shares, scaling and the adding of the images included) and of
// share 0's back projection phase, and the nanoseconds per pixel-view update:
// region pixels times views over the wall clock of the whole back projection.
//
//   turn_bench [--repeats R] [--size N M]...   (default: 1024 720 and 2048 1500, R = 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Case {
  const char* name;
  bool full;
  double offset;  // of the axis from the middle, as a fraction of N
};

const Case kCases[] = {
    {"half turn", false, 0.0},
    {"full, centred", true, 0.0},
    {"full, axis 25% off", true, -0.25},
    {"full, axis 40% off", true, 0.40},
};

struct Setup {
  const Case* c;
  std::unique_ptr<Plan> plan;
  std::unique_ptr<Centre> centre;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<ShareRunner> runner;
  long long pixels = 0;
  std::vector<double> slice, share0;
};

void Run(int n, int m, int repeats) {
  std::printf("N = %d, M = %d, K = 2\n", n, m);
  std::vector<Setup> setups;
  for (const Case& c : kCases) {
    Setup s;
    s.c = &c;
    // The half turn's axis a quarter channel off the middle, as in the other benchmarks.
    const double rc = (n - 1) / 2.0 + (c.full ? c.offset * n : 0.25);
    s.plan = c.full ? MakeFullTurnPlan(n, rc, m, 2, 1.0, 0.1, DefaultKernels())
                    : MakePlan(n, m, 2, 1.0, 0.1, DefaultKernels());
    if (s.plan) {
      s.centre = MakeCentre(*s.plan, -rc);
      s.ws = MakeWorkspace(*s.plan);
      s.runner = ShareRunner::Make(2);
    }
    if (!s.plan || !s.centre || !s.ws || !s.runner) {
      std::printf("%-20s no memory\n", c.name);
      continue;
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int v = 0; v < m; ++v)
      for (int j = 0; j < n; ++j) s.ws->P.rows()[v][j] = value(rng);
    FilterSlice(*s.plan, *s.ws, *s.runner);
    for (int i = s.centre->v1; i <= s.centre->v2; ++i) s.pixels += std::max(0, s.centre->dH[i] + 1);
    setups.push_back(std::move(s));
  }
  // Case after case within each repeat, so that a machine whose load changes
  // slows every case alike.
  for (int r = 0; r < repeats; ++r) {
    for (Setup& s : setups) {
      PhaseClock clock(s.plan->K);
      const auto t = Clock::now();
      BackprojectSlice(*s.plan, *s.centre, *s.ws, *s.runner, &clock);
      s.slice.push_back(std::chrono::duration<double>(Clock::now() - t).count());
      s.share0.push_back(clock.times.backproject);
    }
  }
  std::printf("%-20s %6s %12s %12s %12s %10s\n", "case", "W", "pixels", "slice (s)", "share 0 (s)", "ns/update");
  double half_ns = 0.0;
  for (const Setup& s : setups) {
    const double ns = Median(s.slice) * 1e9 / (static_cast<double>(s.pixels) * m);
    if (!s.c->full) half_ns = ns;
    std::printf("%-20s %6d %12lld %12.4f %12.4f %10.3f", s.c->name, s.plan->N, s.pixels, Median(s.slice),
                Median(s.share0), ns);
    if (s.c->full && half_ns > 0.0) std::printf("   %.3f x half", ns / half_ns);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 5;
  std::vector<std::pair<int, int>> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 2 < argc) {
      const int n = std::atoi(argv[i + 1]), m = std::atoi(argv[i + 2]);
      i += 2;
      if (n < 8 || m < 2) {
        std::fprintf(stderr, "turn_bench: bad size\n");
        return 2;
      }
      sizes.emplace_back(n, m);
    } else {
      std::fprintf(stderr, "usage: turn_bench [--repeats R] [--size N M]...\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {{1024, 720}, {2048, 1500}};
  std::printf("kernels: %s\n", DefaultKernels().name);
  for (const auto& [n, m] : sizes) Run(n, m, repeats);
  return 0;
}

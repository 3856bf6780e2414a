// The tiled kernels of the fast path against the reference row kernel, and the
// lane filtering against the scalar filtering: identical bits, every instruction
// set this processor has.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/backproject_row.h"
#include "engine/backproject_views.h"
#include "engine/cbp_internal.h"
#include "engine/filter.h"
#include "engine/kernels.h"
#include "tests/engine/kernel_fixture.h"

namespace {

struct Kernel {
  Isa isa;
  BackprojectViewsFn fn;
};

// The scalar tiled kernel and the tiled kernels of the tables this processor can run.
std::vector<Kernel> Kernels() {
  std::vector<Kernel> out{{Isa::kPortable, BackprojectViewsScalar}};
  for (Isa isa : AvailableIsas())
    if (KernelsFor(isa).addViews != nullptr) out.push_back({isa, KernelsFor(isa).addViews});
  return out;
}

// 64-byte aligned words, as the engine's scratch gives them.
struct AlignedWords {
  explicit AlignedWords(std::size_t n)
      : block(static_cast<std::uint32_t*>(std::aligned_alloc(64, (n * 4 + 63) / 64 * 64))), p(block.get()) {}
  struct Free {
    void operator()(void* q) const { std::free(q); }
  };
  std::unique_ptr<std::uint32_t, Free> block;
  std::uint32_t* p;
};

// One view: a quantised row, its reference table (entries -1 .. n) and its packed
// table. kind 0: random values; 1: alternating +-1024, every slope at +-2048.
struct View {
  View(std::mt19937& rng, int n_, int kind) : n(n_), packed(PackedTableWords(n_)) {
    std::vector<std::int32_t> a(n);
    if (kind == 1) {
      for (int j = 0; j < n; ++j) a[j] = j % 2 ? -1024 : 1024;
    } else {
      a = RandomQuantised(rng, n);
    }
    ref = ReferenceTable(a);
    PackTable(a.data(), n, packed.p);
  }
  int n;
  std::vector<Entry> ref;
  AlignedWords packed;
};

// A walk whose cells all fall on entries -1 .. n (ends as in RandomChordStart).
ViewChord RandomWalk(std::mt19937& rng, const View& view, int count, int end) {
  const ChordStart start = RandomChordStart(rng, view.n, count, end);
  return ViewChord{view.packed.p, start.y, start.step};
}

std::vector<float> RandomCells(std::mt19937& rng, int count) {
  std::uniform_int_distribution<std::int32_t> start(-(1 << 28), 1 << 28);
  std::vector<float> cells;
  for (int i = 0; i < count; ++i) cells.push_back(std::bit_cast<float>(start(rng)));
  return cells;
}

// Cells after the reference kernel adds each view in turn.
std::vector<float> Reference(std::vector<float> cells, const std::vector<View>& views,
                             const std::vector<ViewChord>& walks) {
  for (std::size_t g = 0; g < views.size(); ++g)
    BackprojectChord(cells.data(), static_cast<int>(cells.size()), walks[g].y, walks[g].step,
                     views[g].ref.data() + 1, BackprojectRowRef);
  return cells;
}

TEST(BackprojectViews, EveryKernelEqualsTheReferenceViewByView) {
  // Widths from 1 channel up, chord lengths around the block sizes (8, 16, 64),
  // group sizes around the 8-view passes and the 64-view chunks, every kind of
  // end, and the extreme 16-bit slopes.
  std::mt19937 rng(20250101);
  const int counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 200};
  const int groups[] = {1, 3, 8, 9, 64, 65, 130};
  for (int round = 0; round < 6; ++round)
    for (int count : counts)
      for (int nviews : groups) {
        std::vector<View> views;
        std::vector<ViewChord> walks;
        const int n = std::uniform_int_distribution<int>(1, 300)(rng);
        for (int g = 0; g < nviews; ++g) views.emplace_back(rng, n, g % 7 == 3 ? 1 : 0);
        for (int g = 0; g < nviews; ++g) walks.push_back(RandomWalk(rng, views[g], count, g % 4));
        const std::vector<float> cells = RandomCells(rng, count);
        const std::vector<float> want = Reference(cells, views, walks);
        for (const Kernel& kernel : Kernels()) {
          std::vector<float> got = cells;
          kernel.fn(got.data(), count, walks.data(), nviews);
          ASSERT_TRUE(SameBits(want, got)) << IsaName(kernel.isa) << " count " << count << " views " << nviews
                                           << " width " << n << " round " << round;
        }
      }
}

TEST(BackprojectViews, CoordinatesBeyond32BitsNeedNoRebasing) {
  // 20000 channels: coordinates pass 2^31; the chord runs at the angles of a
  // whole turn, 5 degrees apart, from cells near either end of the row.
  std::mt19937 rng(17);
  const int n = 20000, count = 700;
  std::vector<View> views;
  std::vector<ViewChord> walks;
  for (int d = 0; d < 360; d += 5) {
    views.emplace_back(rng, n, 0);
    const std::int32_t step = Fixed18(std::cos(d * std::numbers::pi / 180));
    const std::int64_t y = step >= 0 ? (std::int64_t{n - count} << 18) + 12345
                                     : (std::int64_t{n} << 18) + (1 << 18) - 1;
    walks.push_back(ViewChord{views.back().packed.p, y, step});
  }
  const std::vector<float> cells(count, 0.0f);
  const std::vector<float> want = Reference(cells, views, walks);
  for (const Kernel& kernel : Kernels()) {
    std::vector<float> got = cells;
    kernel.fn(got.data(), count, walks.data(), static_cast<int>(walks.size()));
    EXPECT_TRUE(SameBits(want, got)) << IsaName(kernel.isa);
  }
}

// Lane filtering against the scalar one. NaN values may differ in payload (the
// compiler may order the operands of a sum either way); the slice never sees
// that, since quantisation maps every NaN to 0. Everything else, signed zeros
// included, must match bit for bit.
bool SameFiltered(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}


TEST(FilterViews, LanesEqualTheScalarFilteringBitForBit) {
  struct Lanes {
    Isa isa;
    int lanes;
    FilterViewsFn fn;
  };
  std::vector<Lanes> sets;
  for (Isa isa : AvailableIsas()) {
    const KernelTable& kernels = KernelsFor(isa);
    if (kernels.filterViews != nullptr) sets.push_back({isa, kernels.filterLanes, kernels.filterViews});
  }
  if (sets.empty()) GTEST_SKIP() << "no SIMD filtering on this processor";
  std::mt19937 rng(99);
  const float inf = std::numeric_limits<float>::infinity();
  for (int n : {1, 2, 3, 5, 64, 100, 1000}) {
    const int lh = TransformHalf(n), l = 2 * lh;
    std::vector<Complex> E(l), G(l);
    const double step = 3.141592653589793 / l;
    for (int i = 0; i < l; ++i) {
      E[i] = Complex{std::cos(i * step), std::sin(i * step)};
      G[i] = Complex{Chesler(i - lh), 0.0};
    }
    FFT(l, E.data(), G.data());
    std::vector<Complex> z(l);
    for (const Lanes& set : sets) {
      AlignedWords scratch(static_cast<std::size_t>(FilterScratchDoubles(l, set.lanes)) * 2);
      for (int count = 1; count <= set.lanes; ++count) {
        // View 0 random; view 1 also with signed zeros and tiny values; view 2 zeros
        // with one infinity (NaN and infinities spread); view 3 all -0.
        std::vector<std::vector<float>> p(count, std::vector<float>(n)), qs(count, std::vector<float>(n)),
            qv(count, std::vector<float>(n));
        std::uniform_real_distribution<float> u(-2.0f, 2.0f);
        for (int v = 0; v < count; ++v)
          for (int j = 0; j < n; ++j) {
            const int kind = v % 4;
            p[v][j] = kind == 0 ? u(rng)
                      : kind == 1 ? (j % 3 == 0 ? -0.0f : j % 3 == 1 ? u(rng) * 1e-30f : u(rng))
                      : kind == 2 ? (j == n / 2 ? inf : 0.0f)
                                  : -0.0f;
          }
        // The doubles before narrowing too: a float hides most rounding faults.
        std::vector<std::vector<double>> wide(count, std::vector<double>(n));
        std::vector<const float*> pp;
        std::vector<float*> qp;
        for (int v = 0; v < count; ++v) {
          FilterView(n, l, E.data(), G.data(), p[v].data(), qs[v].data(), z.data());
          for (int j = 0; j < n; ++j) wide[v][j] = z[j].re;
          pp.push_back(p[v].data());
          qp.push_back(qv[v].data());
        }
        double* const x = reinterpret_cast<double*>(scratch.p);
        set.fn(n, l, E.data(), G.data(), pp.data(), qp.data(), count, x);
        for (int v = 0; v < count; ++v)
          for (int j = 0; j < n; ++j) {
            const double lane = x[2 * set.lanes * j + v];
            ASSERT_TRUE(SameFiltered(qs[v][j], qv[v][j]) &&
                        (std::bit_cast<std::uint64_t>(wide[v][j]) == std::bit_cast<std::uint64_t>(lane) ||
                         (std::isnan(wide[v][j]) && std::isnan(lane))))
                << IsaName(set.isa) << " n " << n << " lanes used " << count << " view " << v << " channel " << j
                << ": " << wide[v][j] << " against " << lane;
          }
      }
    }
  }
}

}  // namespace

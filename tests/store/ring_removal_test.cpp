// Ring removal: the QUELMO_RINGS values, the exact pieces (keys, the radix sort
// against a comparison sort, the sliding median against a direct one, the stripe
// finder), and what the steps do to sinograms whose answer is known exactly.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/row_table.h"
#include "store/ring_removal.h"

namespace {

using Kind = RingRemoval::Kind;
using namespace ring_removal_detail;

struct ParseCase {
  const char* name;
  const char* value;
  bool valid;
  Kind kind;
  int width;
};

const ParseCase kParse[] = {
    {"unset", nullptr, true, Kind::kOff, 21},
    {"off", "off", true, Kind::kOff, 21},
    {"sort_default_width", "sort", true, Kind::kSort, 21},
    {"sort_narrowest", "sort:3", true, Kind::kSort, 3},
    {"sort_widest", "sort:201", true, Kind::kSort, 201},
    {"sort_leading_zero", "sort:045", true, Kind::kSort, 45},
    {"all", "all", true, Kind::kAll, 21},
    {"empty", "", false, Kind::kOff, 0},
    {"on", "on", false, Kind::kOff, 0},
    {"capitals", "OFF", false, Kind::kOff, 0},
    {"word_prefix", "sorted", false, Kind::kOff, 0},           // "sort" then junk
    {"no_width", "sort:", false, Kind::kOff, 0},
    {"too_narrow", "sort:1", false, Kind::kOff, 0},
    {"even", "sort:20", false, Kind::kOff, 0},
    {"too_wide", "sort:203", false, Kind::kOff, 0},
    {"sign", "sort:+21", false, Kind::kOff, 0},
    {"negative", "sort:-21", false, Kind::kOff, 0},
    {"space", "sort: 21", false, Kind::kOff, 0},
    {"trailing", "sort:21 ", false, Kind::kOff, 0},
    {"overflow", "sort:99999999999999999999999", false, Kind::kOff, 0},  // must not wrap to a small odd width
    {"all_takes_no_width", "all:21", false, Kind::kOff, 0},
    {"comma", "sort,21", false, Kind::kOff, 0},
};

class RingsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(RingsParse, AcceptsExactlyTheDocumentedValues) {
  const ParseCase& c = GetParam();
  const std::optional<RingRemoval> got = ParseRingsMode(c.value);
  ASSERT_EQ(c.valid, got.has_value());
  if (!c.valid) return;
  EXPECT_EQ(c.kind, got->kind);
  if (c.kind == Kind::kSort) {
    EXPECT_EQ(c.width, got->width);
  }
}

INSTANTIATE_TEST_SUITE_P(Rings, RingsParse, testing::ValuesIn(kParse),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys order as the floats do, -0 as +0, and give the float back.
TEST(RingKeys, OrderAsFloatsAndRoundTrip) {
  const float ascending[] = {-std::numeric_limits<float>::infinity(), -FLT_MAX, -1.5f, -FLT_MIN,
                             -std::numeric_limits<float>::denorm_min(), 0.0f,
                             std::numeric_limits<float>::denorm_min(), FLT_MIN, 1.0f, 1.0000001f, FLT_MAX,
                             std::numeric_limits<float>::infinity()};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) EXPECT_LT(Key(ascending[i]), Key(ascending[i + 1])) << i;
  for (float v : ascending) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(FromKey(Key(v))));
  EXPECT_EQ(Key(0.0f), Key(-0.0f));
  std::mt19937 rng(7);
  for (int i = 0; i < 100000; ++i) {
    const float a = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    const float b = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isnan(a) || std::isnan(b)) continue;
    ASSERT_EQ(a < b, Key(a) < Key(b)) << a << " " << b;
    if (a != 0) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(FromKey(Key(a))));
    }
  }
}

// Values of a column: -ln of 16-bit counts (few distinct values, many ties),
// both signs with zeros of either sign, one value everywhere, or any bits.
std::vector<float> ColumnValues(int kind, int m, std::mt19937& rng) {
  std::vector<float> v(static_cast<std::size_t>(m));
  for (float& x : v) {
    switch (kind) {
      case 0:
        x = -std::log(static_cast<float>(9000 + rng() % 40) / 10000.0f);
        break;
      case 1: {
        const int k = static_cast<int>(rng() % 7) - 3;
        x = k == 0 ? ((rng() & 1) != 0 ? -0.0f : 0.0f) : static_cast<float>(k) * 0.25f;
        break;
      }
      case 2:
        x = 0.75f;
        break;
      default:
        do x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        while (std::isnan(x));
    }
  }
  return v;
}

TEST(RingSort, RadixSortEqualsComparisonSortByValueThenView) {
  std::mt19937 rng(11);
  for (int kind = 0; kind < 4; ++kind)
    for (int m : {1, 2, 7, 256, 1501}) {
      const std::vector<float> values = ColumnValues(kind, m, rng);
      std::vector<std::uint32_t> keys(values.size()), sorted(values.size()), views(values.size()),
          tmp(4 * values.size());
      std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
      for (int i = 0; i < m; ++i) {
        keys[i] = Key(values[i]);
        want.emplace_back(keys[i], static_cast<std::uint32_t>(i));
      }
      std::sort(want.begin(), want.end());
      SortColumn(keys.data(), m, sorted.data(), views.data(), tmp.data());
      for (int r = 0; r < m; ++r) {
        ASSERT_EQ(want[r].first, sorted[r]) << "kind " << kind << " m " << m << " rank " << r;
        ASSERT_EQ(want[r].second, views[r]) << "kind " << kind << " m " << m << " rank " << r;
      }
    }
}

TEST(RingMedian, SlidingMedianEqualsDirectMedianOfMirroredWindow) {
  std::mt19937 rng(5);
  for (int n : {1, 2, 5, 20, 300})
    for (int w : {3, 21, 201}) {
      std::vector<std::uint32_t> in(static_cast<std::size_t>(n));
      for (auto& x : in) x = static_cast<std::uint32_t>(rng() % 50);  // many equal values
      std::vector<std::uint32_t> want(in.size());
      for (int c = 0; c < n; ++c) {
        std::vector<std::uint32_t> window;
        for (int j = c - w / 2; j <= c + w / 2; ++j) {
          int k = j;  // mirrored: ... 2 1 | 0 1 ... n-1 | n-2 n-3 ...
          while (n > 1 && (k < 0 || k >= n)) k = k < 0 ? -k : 2 * n - 2 - k;
          if (n == 1) k = 0;
          window.push_back(in[k]);
        }
        std::nth_element(window.begin(), window.begin() + w / 2, window.end());
        want[c] = window[w / 2];
      }
      std::vector<std::uint32_t> line(static_cast<std::size_t>(n + w - 1)), window(static_cast<std::size_t>(w));
      MedianAcross(in.data(), n, w, in.data(), line.data(), window.data());  // in place
      EXPECT_EQ(want, in) << "n " << n << " w " << w;
    }
}

TEST(RingStripes, FinderMarksTheOutliersAndNothingOnPlainNoise) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(1.0, 0.01);
  std::vector<double> list(500), sorted(500);
  for (double& x : list) x = noise(rng);
  std::vector<unsigned char> mask(500);
  FindStripes(list.data(), 500, kRingSnr, mask.data(), sorted.data());
  EXPECT_EQ(0, std::count(mask.begin(), mask.end(), 1)) << "plain noise";
  list[17] = 1.2;  // far above
  list[301] = 0.7;  // far below
  FindStripes(list.data(), 500, kRingSnr, mask.data(), sorted.data());
  std::vector<int> marked;
  for (int c = 0; c < 500; ++c)
    if (mask[c] != 0) marked.push_back(c);
  EXPECT_EQ((std::vector<int>{17, 301}), marked);
}

// A sinogram whose columns all hold the same values (multiples of 1/1024, with
// repeats) in their own random order: smoothing across channels in sorted space
// leaves it as it is.
struct SameColumns {
  SameColumns(int n, int m, std::uint32_t seed) : n(n), m(m), P(m, n) {
    std::mt19937 rng(seed);
    common.resize(static_cast<std::size_t>(m));
    for (float& x : common) x = static_cast<float>(rng() % 3000) / 1024.0f;
    std::vector<int> views(static_cast<std::size_t>(m));
    for (int c = 0; c < n; ++c) {
      std::iota(views.begin(), views.end(), 0);
      std::shuffle(views.begin(), views.end(), rng);
      for (int v = 0; v < m; ++v) P.rows()[v][c] = common[views[v]];
    }
    std::sort(common.begin(), common.end());
  }
  std::vector<float> Bytes() const { return std::vector<float>(P.rows()[0], P.rows()[0] + static_cast<std::size_t>(n) * m); }
  std::vector<float> Column(int c) const {
    std::vector<float> col;
    for (int v = 0; v < m; ++v) col.push_back(P.rows()[v][c]);
    return col;
  }
  int n, m;
  RowTable<float> P;
  std::vector<float> common;  // the values, ascending
};

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

const RingRemoval kSort21{Kind::kSort, 21}, kSort3{Kind::kSort, 3}, kSort201{Kind::kSort, 201},
    kAll{Kind::kAll, 21};

TEST(RingRemoval, ColumnsOfOneDistributionAreLeftAsTheyAre) {
  for (const RingRemoval& mode : {kSort3, kSort21, kSort201, kAll}) {
    SameColumns s(120, 90, 1);
    const std::vector<float> before = s.Bytes();
    const auto scratch = RingScratch::Make(s.n, s.m);
    ASSERT_TRUE(scratch);
    RemoveRings(mode, s.P.rows(), s.n, s.m, *scratch);
    EXPECT_TRUE(SameBits(before, s.Bytes())) << static_cast<int>(mode.kind) << " " << mode.width;
  }
}

// An offset on one column (exact in floats, so its order is unchanged) is taken
// off exactly, at either end of the detector and inside.
TEST(RingRemoval, ConstantStripeOnOneColumnIsRemoved) {
  for (const RingRemoval& mode : {kSort21, kSort3, kAll})
    for (int c : {0, 57, 119}) {
      SameColumns s(120, 90, 2);
      const std::vector<float> clean = s.Bytes();
      for (int v = 0; v < s.m; ++v) s.P.rows()[v][c] += 2.0f;
      const auto scratch = RingScratch::Make(s.n, s.m);
      ASSERT_TRUE(scratch);
      RemoveRings(mode, s.P.rows(), s.n, s.m, *scratch);
      EXPECT_TRUE(SameBits(clean, s.Bytes())) << static_cast<int>(mode.kind) << " " << mode.width << " column " << c;
    }
}

// Runs of neighbouring columns offset alike, too wide for the sorting step of
// "all": the large step shifts each run back to its neighbours, exactly, unless
// the runs cover more than a tenth of the channels (then they are taken for
// structure and kept).
struct RunCase {
  const char* name;
  std::vector<std::pair<int, int>> runs;  // first column, count
  bool removed;
};

TEST(RingRemoval, AllShiftsWideRunsBackUnlessTheyCoverTooMuch) {
  const RunCase cases[] = {
      {"one_run_of_10", {{40, 10}}, true},
      {"runs_of_10_and_20_either_sign", {{40, 10}, {200, 20}}, true},
      {"runs_over_a_tenth", {{40, 10}, {200, 20}, {300, 11}}, false},
  };
  for (const RunCase& rc : cases) {
    SameColumns s(400, 90, 6);
    const std::vector<float> clean = s.Bytes();
    float offset = 0.0625f;
    for (const auto& [first, count] : rc.runs) {
      for (int c = first; c < first + count; ++c)
        for (int v = 0; v < s.m; ++v) s.P.rows()[v][c] += offset;
      offset = -2 * offset;
    }
    const auto scratch = RingScratch::Make(s.n, s.m);
    ASSERT_TRUE(scratch);
    RemoveRings(kAll, s.P.rows(), s.n, s.m, *scratch);
    EXPECT_EQ(rc.removed, SameBits(clean, s.Bytes())) << rc.name;
    if (!rc.removed) {
      EXPECT_EQ(clean[45] + 0.0625f, s.P.rows()[0][45]) << rc.name << ": a run's middle keeps its offset";
    }
  }
}

// A dead column holds one value: every view ties. The sort gives its ranks to the
// views in view order, so the sorting step alone turns it into the common values
// ascending down the views; the order of equal values is visible in every pixel.
TEST(RingRemoval, TiesGoToTheViewsInViewOrder) {
  SameColumns s(60, 200, 4);
  const int dead = 30;
  for (int v = 0; v < s.m; ++v) s.P.rows()[v][dead] = 1.0f;
  const auto scratch = RingScratch::Make(s.n, s.m);
  ASSERT_TRUE(scratch);
  RemoveRings(kSort21, s.P.rows(), s.n, s.m, *scratch);
  EXPECT_TRUE(SameBits(s.common, s.Column(dead)));
}

// With "all" the dead column is found and interpolated with its two neighbours
// from the nearest kept columns; the interpolated columns carry no stripe, so the
// sorting step leaves them, and every other column, as they are.
TEST(RingRemoval, AllInterpolatesADeadColumn) {
  SameColumns s(60, 200, 4);
  const std::vector<float> clean = s.Bytes();
  const int dead = 30;
  for (int v = 0; v < s.m; ++v) s.P.rows()[v][dead] = 1.0f;
  const auto scratch = RingScratch::Make(s.n, s.m);
  ASSERT_TRUE(scratch);
  RemoveRings(kAll, s.P.rows(), s.n, s.m, *scratch);
  for (int c = 0; c < s.n; ++c)
    for (int v = 0; v < s.m; ++v) {
      const float* row = &clean[static_cast<std::size_t>(v) * s.n];
      const double a = row[dead - 2], b = row[dead + 2], t = (c - (dead - 2)) / 4.0;
      const float want = c < dead - 1 || c > dead + 1 ? row[c] : static_cast<float>(a + (b - a) * t);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(want), std::bit_cast<std::uint32_t>(s.P.rows()[v][c])) << c << "," << v;
    }
}

// Noisy -ln values of 16-bit counts with stripes, a dead and a busy column, a few
// infinities and a NaN: the same bytes from a fresh scratch and from one left
// dirty by another sinogram.
TEST(RingRemoval, SameBytesEveryTime) {
  const int n = 301, m = 240;
  auto make = [&](std::uint32_t seed) {
    RowTable<float> P(m, n);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 60.0);
    for (int v = 0; v < m; ++v)
      for (int c = 0; c < n; ++c) {
        const double gain = c % 37 == 5 ? 1.02 : c % 41 == 9 ? 0.985 : 1.0;
        const double x = (c - 150.0 - 60 * std::sin(v * 0.013)) / 70.0;
        const double p = 0.8 * std::exp(-x * x);
        double counts = std::round(18000.0 * std::exp(-p) * gain + noise(rng));
        if (c == 77) counts = 5000;
        if (c == 200) counts *= 1.0 + 0.3 * std::sin(v * 2.1);
        P.rows()[v][c] = -std::log(static_cast<float>(counts / 18000.0));
        if (c == 250 && v % 7 == 0) P.rows()[v][c] = std::numeric_limits<float>::infinity();  // from a caller's data
        if (c == 260 && v == 3) P.rows()[v][c] = std::numeric_limits<float>::quiet_NaN();
      }
    return P;
  };
  for (const RingRemoval& mode : {kSort21, kAll}) {
    RowTable<float> a = make(1), b = make(1), other = make(2);
    const auto s1 = RingScratch::Make(n, m), s2 = RingScratch::Make(n, m);
    ASSERT_TRUE(s1 && s2);
    RemoveRings(mode, a.rows(), n, m, *s1);
    RemoveRings(mode, other.rows(), n, m, *s2);
    RemoveRings(mode, b.rows(), n, m, *s2);
    EXPECT_EQ(0, std::memcmp(a.rows()[0], b.rows()[0], sizeof(float) * n * m)) << static_cast<int>(mode.kind);
  }
}

// The guard: on noisy -ln values of an object with sharp edges, every column that
// carries no stripe comes out bit for bit as it went in; the striped ones change.
// In "all" a dead or busy column is interpolated with its neighbours from the
// nearest kept columns (a stripe among those passes some of its offset on), so the
// columns within kNear of one may change too.
TEST(RingRemoval, ColumnsWithoutStripesAreLeftBitForBit) {
  const int n = 301, m = 240;
  auto striped = [](int c) { return c % 37 == 5 || c % 41 == 9; };
  auto faulty = [&](int c) { return striped(c) || c == 77 || c == 200; };
  RowTable<float> clean(m, n);
  std::mt19937 rng(8);
  std::normal_distribution<double> noise(0.0, 60.0);
  for (int v = 0; v < m; ++v)
    for (int c = 0; c < n; ++c) {
      const double x = c - 150.0 - 60 * std::sin(v * 0.013);
      const double p = 0.8 * std::exp(-x * x / 4900.0) + (std::abs(x - 20) < 6 ? 0.5 : 0.0);  // a sharp bar
      double counts = std::round(18000.0 * std::exp(-p) * (striped(c) ? 1.025 : 1.0) + noise(rng));
      if (c == 77) counts = 5000;
      if (c == 200) counts *= 1.0 + 0.3 * std::sin(v * 2.1);
      clean.rows()[v][c] = -std::log(static_cast<float>(counts / 18000.0));
    }
  for (const RingRemoval& mode : {kSort21, kAll}) {
    RowTable<float> P(m, n);
    std::memcpy(P.rows()[0], clean.rows()[0], sizeof(float) * n * m);
    const auto scratch = RingScratch::Make(n, m);
    ASSERT_TRUE(scratch);
    RemoveRings(mode, P.rows(), n, m, *scratch);
    for (int c = 0; c < n; ++c) {
      constexpr int kNear = 5;
      const bool near = mode.kind == Kind::kAll && (std::abs(c - 77) <= kNear || std::abs(c - 200) <= kNear);
      bool same = true;
      for (int v = 0; v < m; ++v) same = same && std::bit_cast<std::uint32_t>(P.rows()[v][c]) == std::bit_cast<std::uint32_t>(clean.rows()[v][c]);
      if (striped(c)) {
        EXPECT_FALSE(same) << static_cast<int>(mode.kind) << " column " << c << " keeps its stripe";
      } else if (!faulty(c) && !near) {
        EXPECT_TRUE(same) << static_cast<int>(mode.kind) << " column " << c << " carries no stripe";
      }
    }
  }
}

TEST(RingScratch, BytesCoverTheBlocksAndRefuseWhatCannotFit) {
  // Two n x m tables of 32-bit words dominate.
  EXPECT_GE(RingScratchBytes(2048, 1500), std::size_t{2} * 2048 * 1500 * 4);
  EXPECT_LE(RingScratchBytes(2048, 1500), std::size_t{2} * 2048 * 1500 * 4 + (1u << 20));
  if constexpr (sizeof(std::size_t) == 4) {
    EXPECT_THROW(RingScratchBytes(1 << 20, 1 << 20), std::bad_alloc);
  }
  EXPECT_FALSE(RingScratch::Make(0, 10));
  EXPECT_FALSE(RingScratch::Make(10, 0));
}

}  // namespace

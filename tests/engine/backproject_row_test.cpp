// The fixed-point row kernels, the chord walk that feeds them, the row base and
// the quantisation of filtered values.
#include <bit>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/backproject_row.h"
#include "engine/cbp_internal.h"
#include "tests/engine/kernel_fixture.h"

namespace {

// A quantised row a_0 .. a_{n-1} and its (value, slope) table, entries -1 .. n.
struct Row {
  int n;
  std::vector<std::int64_t> a;  // a[e + 1] for e = -1 .. n + 1: zero beyond the row
  std::vector<Entry> entries;
  const Entry* table() const { return entries.data() + 1; }
};

Row RandomRow(std::mt19937& rng, int n) {
  const std::vector<std::int32_t> a = RandomQuantised(rng, n);
  Row row{n, std::vector<std::int64_t>(n + 3, 0), ReferenceTable(a)};
  for (int j = 0; j < n; ++j) row.a[j + 1] = a[j];
  return row;
}

// What one cell at coordinate y receives, from the interpolation itself:
// 512 a_e + w (a_{e+1} - a_e) with e = floor(y / 2^18) - 1, w = floor(y / 512) mod 512.
std::int64_t Contribution(const Row& row, std::int64_t y) {
  const std::int64_t e = y / (1 << 18) - 1, w = (y / 512) % 512;  // y >= 0 here
  return 512 * row.a[e + 1] + w * (row.a[e + 2] - row.a[e + 1]);
}

struct Chord {
  Row row;
  std::int32_t y, step;
  std::vector<float> cells;
};

// A chord over a random row whose every coordinate stays on the table (ends as
// in RandomChordStart, 0 to 2).
Chord RandomChord(std::mt19937& rng, int count, int end) {
  std::uniform_int_distribution<int> width(1, 60);
  Chord c{RandomRow(rng, width(rng)), 0, 0, {}};
  const ChordStart start = RandomChordStart(rng, c.row.n, count, end);
  c.y = static_cast<std::int32_t>(start.y);
  c.step = start.step;
  std::uniform_int_distribution<std::int32_t> cell(-(1 << 30), 1 << 30);
  for (int i = 0; i < count; ++i) c.cells.push_back(std::bit_cast<float>(cell(rng)));
  return c;
}

const int kCounts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 1023};

TEST(BackprojectRow, FastEqualsReferenceBitForBit) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 20; ++round)
    for (int count : kCounts)
      for (int end : {0, 1, 2}) {
        const Chord c = RandomChord(rng, count, end);
        std::vector<float> ref = c.cells, fast = c.cells;
        BackprojectRowRef(ref.data(), count, c.y, c.step, c.row.table());
        BackprojectRowScalar(fast.data(), count, c.y, c.step, c.row.table());
        ASSERT_TRUE(SameBits(ref, fast))
            << "count " << count << " end " << end << " round " << round;
      }
}

TEST(BackprojectRow, ReferenceAddsTheInterpolatedRowTimes512) {
  std::mt19937 rng(5);
  for (int count : kCounts)
    for (int end : {0, 1, 2}) {
      const Chord c = RandomChord(rng, count, end);
      std::vector<float> cells = c.cells;
      BackprojectRowRef(cells.data(), count, c.y, c.step, c.row.table());
      for (int i = 0; i < count; ++i) {
        const std::int64_t added = std::int64_t{std::bit_cast<std::int32_t>(cells[i])} -
                                   std::bit_cast<std::int32_t>(c.cells[i]);
        ASSERT_EQ(Contribution(c.row, c.y + std::int64_t{i} * c.step), added)
            << "count " << count << " end " << end << " cell " << i;
      }
    }
}

TEST(BackprojectChord, CoordinatesBeyond32BitsAreRebasedExactly) {
  // 20000 channels: coordinates reach 2^18 * 20001, past 2^31, and chords are
  // longer than one piece. Every cell must get what its 64-bit coordinate says.
  std::mt19937 rng(3);
  const int n = 20000;
  const Row row = RandomRow(rng, n);
  struct Case { std::int64_t y; std::int32_t step; int count; };
  const Case cases[] = {
      {1 << 17, (1 << 18) - 12345, n},                                   // climbing across the row
      {(std::int64_t{n} + 2) * (1 << 18) - 1, -((1 << 18) - 1), n + 1},  // falling from entry n
      {std::int64_t{9000} << 18, 185364, 5000},                          // mid-row start, 45 degrees
      {std::int64_t{15000} << 18, 0, 4097},                              // constant coordinate
  };
  for (const Case& c : cases)
    for (BackprojectRowFn fn : {&BackprojectRowRef, &BackprojectRowScalar}) {
      std::vector<float> cells(c.count, 0.0f);
      BackprojectChord(cells.data(), c.count, c.y, c.step, row.table(), fn);
      for (int i = 0; i < c.count; ++i)
        ASSERT_EQ(Contribution(row, c.y + std::int64_t{i} * c.step), std::bit_cast<std::int32_t>(cells[i]))
            << "start " << c.y << " cell " << i;
    }
}

std::int64_t Rc18(double r0) { return static_cast<std::int64_t>(std::floor(std::ldexp(r0 - 1.0, 18) + 0.5)); }

TEST(RowBase, EqualsThe32BitArithmeticWhereThatFits) {
  // Detectors narrow enough for 32 bits must get the very same row base.
  std::mt19937 rng(9);
  for (int n : {1, 2, 5, 100, 1000, 4000, 5700}) {
    std::vector<std::int32_t> H0(n), dH(n);
    for (int trial = 0; trial < 200; ++trial) {
      const double r0 = -std::uniform_real_distribution<double>(0, n - 1)(rng);
      const double theta = std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(rng);
      const int v1 = ComputeRegion(n, r0, H0.data(), dH.data()).v1;
      const std::int32_t s18 = Fixed18(std::sin(theta)), c18 = Fixed18(std::cos(theta));
      const std::int32_t rc18 = static_cast<std::int32_t>(Rc18(r0));
      std::int32_t p, q, b;
      ASSERT_FALSE(__builtin_mul_overflow(s18 - c18, n - 1, &p)) << n;
      ASSERT_FALSE(__builtin_mul_overflow(v1, s18, &q)) << n;
      ASSERT_FALSE(__builtin_sub_overflow((p + 1) / 2 - q, rc18, &b)) << n;
      ASSERT_EQ(std::int64_t{b}, RowBase18(s18, c18, n - 1, v1, rc18)) << "n " << n << " theta " << theta;
    }
  }
}

TEST(RowBase, FollowsTheProjectedPositionOnWideDetectors) {
  // Y of a pixel is 2^18 (s + 1) up to the rounding of sin18, cos18 and rc18
  // (half a unit each, times the pixel's distance from the centre) and of the
  // halving (one unit). A 32-bit overflow would be off by 2^32.
  const double angles[] = {0.0, std::numbers::pi / 4, 3 * std::numbers::pi / 4, std::numbers::pi,
                           5 * std::numbers::pi / 4, 7 * std::numbers::pi / 4, 1.0, 4.0};
  for (int n : {101, 5801, 6001, 9001, 20000})
    for (double r0 : {-(n - 1) / 2.0, -(n - 1) + 3.0, -2.5}) {
      std::vector<std::int32_t> H0(n), dH(n);
      const Region region = ComputeRegion(n, r0, H0.data(), dH.data());
      const double f = (n - 1) / 2.0;
      for (double theta : angles) {
        const std::int32_t s18 = Fixed18(std::sin(theta)), c18 = Fixed18(std::cos(theta));
        const std::int64_t base = RowBase18(s18, c18, n - 1, region.v1, Rc18(r0));
        for (int i = region.v1; i <= region.v2; i += std::max(1, (region.v2 - region.v1) / 7)) {
          for (int c : {H0[i], H0[i] + dH[i] / 2, H0[i] + dH[i]}) {
            const std::int64_t y = base - std::int64_t{i - region.v1} * s18 + std::int64_t{c} * c18;
            const double s = -r0 + (c - f) * std::cos(theta) - (i - f) * std::sin(theta);
            const double tol = 0.5 * (std::abs(c - f) + std::abs(i - f)) + 1.5 + 1e-9 * std::ldexp(s + 1, 18);
            ASSERT_NEAR(std::ldexp(s + 1, 18), static_cast<double>(y), tol)
                << "n " << n << " r0 " << r0 << " theta " << theta << " pixel " << i << "," << c;
          }
        }
      }
    }
}

TEST(RowBase, CentrePixelOfOddWidthHitsItsChannelWithZeroWeight) {
  // With the axis on the middle channel the centre pixel projects onto that
  // channel exactly in every view, whatever the rounding of sin18 and cos18.
  for (int n : {1, 5, 101, 6001, 20001}) {
    const int c = (n - 1) / 2;
    const std::int64_t rc18 = Rc18(-c);
    for (int step = 0; step < 1440; ++step) {
      const double theta = step * (std::numbers::pi / 720) + 0.001 * (step % 3);
      const std::int32_t s18 = Fixed18(std::sin(theta)), c18 = Fixed18(std::cos(theta));
      const std::int64_t y = RowBase18(s18, c18, n - 1, 0, rc18) - std::int64_t{c} * s18 + std::int64_t{c} * c18;
      ASSERT_EQ(c, (y >> 18) - 1) << "n " << n << " theta " << theta;
      ASSERT_EQ(0, (y >> 9) & 511) << "n " << n << " theta " << theta;
    }
  }
}

TEST(Quantise, RoundsHalfUpAndMapsNonFiniteValues) {
  const double A = 1.0;  // largest magnitude 1024
  const float inf = std::numeric_limits<float>::infinity();
  const struct { float q; std::int32_t a; } cases[] = {
      {0.0f, 0}, {0.5f, 1}, {-0.5f, 0}, {-1.5f, -1}, {1.49f, 1},
      {1024.0f, 1024}, {-1024.0f, -1024},                    // the ends of the range
      {std::numeric_limits<float>::quiet_NaN(), 0},          // no contribution
      {inf, 1024}, {-inf, -1024},                            // full scale, with the sign
  };
  for (const auto& c : cases) EXPECT_EQ(c.a, Quantise(c.q, A)) << c.q;
  EXPECT_EQ(1024, Quantise(3.0f, (1.0 / 3.0) * 1024.0));  // q A may round just above 1024
  EXPECT_EQ(0, Fixed18(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(1 << 18, Fixed18(1.0));
  EXPECT_EQ(-(1 << 18), Fixed18(-1.0));
}

}  // namespace

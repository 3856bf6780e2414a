// Region of reconstruction: the disc every view sees, as a table of chords.
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cbp_internal.h"

namespace {

struct RegionCase {
  const char* name;
  int n;
  double r0;
  int v1;
  std::vector<std::pair<int, int>> chords;  // first and last column of rows v1, v1 + 1, ...
};

const RegionCase kRegions[] = {
    // Axis at the middle channel: the inscribed disc of radius 2.
    {"odd_centred", 5, -2.0, 0, {{2, 2}, {1, 3}, {0, 4}, {1, 3}, {2, 2}}},
    // Axis on channel 1: the disc stays centred on the image, radius 1.
    {"odd_off_centre", 5, -1.0, 1, {{2, 2}, {1, 3}, {2, 2}}},
    // Even width, centred: rows 0 and 3 touch the disc between pixels and hold none.
    {"even_centred", 4, -1.5, 0, {{2, 1}, {1, 2}, {1, 2}, {2, 1}}},
    // Axis on an end channel: radius 0, the centre pixel for odd widths...
    {"odd_first_channel", 5, 0.0, 2, {{2, 2}}},
    {"odd_last_channel", 5, -4.0, 2, {{2, 2}}},
    {"single_channel", 1, 0.0, 0, {{0, 0}}},
    // ... and nothing for even widths (the centre falls between pixels).
    {"even_first_channel", 4, 0.0, 2, {}},
    {"even_last_channel", 6, -5.0, 2, {}},
    // Axis off the detector row: empty, without converting huge values to int.
    {"beyond_first_channel", 5, 0.5, 0, {}},
    {"far_off_row", 5, -1e300, 0, {}},
    {"not_a_number", 5, std::numeric_limits<double>::quiet_NaN(), 0, {}},
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class Chords : public testing::TestWithParam<RegionCase> {};

TEST_P(Chords, MatchTheDisc) {
  const RegionCase& c = GetParam();
  std::vector<std::int32_t> H0(c.n, -99), dH(c.n, -99);
  const Region region = ComputeRegion(c.n, c.r0, H0.data(), dH.data());
  const int rows = static_cast<int>(c.chords.size());
  if (rows == 0) {
    EXPECT_GT(region.v1, region.v2);
    return;
  }
  EXPECT_EQ(c.v1, region.v1);
  ASSERT_EQ(c.v1 + rows - 1, region.v2);
  for (int r = 0; r < rows; ++r) {
    EXPECT_EQ(c.chords[r].first, H0[c.v1 + r]) << "row " << c.v1 + r;
    EXPECT_EQ(c.chords[r].second - c.chords[r].first, dH[c.v1 + r]) << "row " << c.v1 + r;
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, Chords, testing::ValuesIn(kRegions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chords, HoldExactlyThePixelCentresInsideTheDisc) {
  // Wider cases against the definition: pixel (i, c) is in the region when its
  // centre lies within R of the image centre, the circle included (pixels such as
  // (30, 40) from the centre at R = 50 lie on it; sqrt is exact on squares).
  for (const auto& [n, r0] : {std::pair{101, -50.0}, std::pair{100, -49.5}, std::pair{64, -20.25},
                              std::pair{257, -200.0}}) {
    std::vector<std::int32_t> H0(n), dH(n);
    const Region region = ComputeRegion(n, r0, H0.data(), dH.data());
    const double f = (n - 1) / 2.0, R = f - std::abs(r0 + f);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < n; ++c) {
        const bool want = (i - f) * (i - f) + (c - f) * (c - f) <= R * R;
        const bool got = region.v1 <= i && i <= region.v2 && H0[i] <= c && c <= H0[i] + dH[i];
        ASSERT_EQ(want, got) << "n " << n << " r0 " << r0 << " pixel " << i << "," << c;
      }
  }
}

}  // namespace

// Pixel repair: which counts make a pixel unusable, and how a row's unusable
// pixels are filled from the usable ones around them.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/pixel_repair.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();

struct RepairCase {
  const char* name;
  std::vector<float> row;
  std::vector<unsigned char> usable;  // empty: none given
  std::vector<float> want;
};

const RepairCase kRepair[] = {
    {"nothing_to_fill", {0.5f, 0.25f, 1.5f}, {}, {0.5f, 0.25f, 1.5f}},
    {"zero_between", {0.5f, 0.0f, 1.0f}, {}, {0.5f, 0.75f, 1.0f}},
    {"run_between", {1.0f, 0.0f, -2.0f, kNaN, 2.0f}, {}, {1.0f, 1.25f, 1.5f, 1.75f, 2.0f}},
    {"at_the_ends", {0.0f, kInf, 0.5f, 0.75f, -0.0f}, {}, {0.5f, 0.5f, 0.5f, 0.75f, 0.75f}},
    {"marked_counts", {0.5f, 3.0f, 1.0f, 0.7f}, {1, 0, 1, 0}, {0.5f, 0.75f, 1.0f, 1.0f}},
    {"none_usable", {0.0f, -1.0f, kNaN}, {}, {0.0f, -1.0f, kNaN}},
    {"one_pixel", {0.0f}, {}, {0.0f}},
    {"empty", {}, {}, {}},
};

class PixelRepair : public testing::TestWithParam<RepairCase> {};

TEST_P(PixelRepair, FillsUnusablePixelsFromTheRow) {
  const RepairCase& c = GetParam();
  std::vector<float> row = c.row;
  RepairRow(row.data(), c.usable.empty() ? nullptr : c.usable.data(), row.size());
  ASSERT_EQ(c.want.size(), row.size());
  for (std::size_t i = 0; i < row.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.want[i]), std::bit_cast<std::uint32_t>(row[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(Rows, PixelRepair, testing::ValuesIn(kRepair),
                         [](const auto& info) { return std::string(info.param.name); });

// The fill is the line between the two neighbours, rounded once to float.
TEST(PixelRepairFill, IsTheRoundedLineBetweenTheNeighbours) {
  std::vector<float> row = {0.1f, 0.0f, 0.0f, 0.7f};
  RepairRow(row.data(), nullptr, row.size());
  const double a = 0.1f, b = 0.7f;
  EXPECT_EQ(static_cast<float>(a + (b - a) * (1.0 / 3.0)), row[1]);
  EXPECT_EQ(static_cast<float>(a + (b - a) * (2.0 / 3.0)), row[2]);
}

// Zero and saturated counts (at or above the value) in the view, or in a flat
// that enters the pixel's reference (a only at weight 0, b only at weight 1).
TEST(PixelRepairMarks, ZeroAndSaturatedCountsOfTheViewAndTheReferencesThatCount) {
  const float view[] = {100, 0, 65535, 100, 100, 100, 100, 65534};
  const float a[] = {900, 900, 900, 0, 900, 65535, 900, 900};
  const float b[] = {900, 900, 900, 900, 0, 900, 70000, 1};
  struct {
    double w;
    std::vector<unsigned char> want;
  } cases[] = {
      {0.5, {1, 0, 0, 0, 0, 0, 0, 1}},
      {0.0, {1, 0, 0, 0, 1, 0, 1, 1}},
      {1.0, {1, 0, 0, 1, 0, 1, 0, 1}},
      {-0.5, {1, 0, 0, 0, 0, 0, 0, 1}},  // extrapolated: both images enter
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> usable(8, 7);
    MarkUsableCounts(view, a, b, c.w, 8, 65535.0, usable.data());
    EXPECT_EQ(c.want, usable) << "w " << c.w;
  }
  // Without a saturation value only counts not above 0 count; a negative count too.
  const float counts[] = {1e9f, 0.0f, -1.0f, 0.5f};
  const float flat[] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<unsigned char> usable(4);
  MarkUsableCounts(counts, flat, flat, 0.5, 4, std::numeric_limits<double>::infinity(), usable.data());
  EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 1}), usable);
}

}  // namespace

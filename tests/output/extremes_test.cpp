// Which samples become the minimum and the maximum: strict comparisons in file
// order, seeded with the first sample.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "output/sif_f_fast.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ExtremesCase {
  const char* name;
  int width;  // rows of this many samples
  std::vector<float> samples;
  float min, max;    // compared bit for bit
  const char* text;  // SIF_F_desc afterwards
};
void PrintTo(const ExtremesCase& c, std::ostream* os) { *os << c.name; }

const ExtremesCase kExtremes[] = {
    {"all_equal", 3, {2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f}, 2.5f, 2.5f, "2.500000\t2.500000"},
    // Seeding the minimum with 0 would report 0.
    {"all_positive", 2, {5, 7, 6, 5.5f}, 5, 7, "5.000000\t7.000000"},
    // Seeding the maximum with 0 would report 0.
    {"all_negative", 2, {-3, -1, -2, -1.5f}, -3, -1, "-3.000000\t-1.000000"},
    // A NaN first sample compares false with everything and stays both extremes.
    {"nan_first", 3, {kNaN, 1, -1}, kNaN, kNaN, "nan\tnan"},
    {"nan_elsewhere", 2, {1, kNaN, 3, -2}, -2, 3, "-2.000000\t3.000000"},
    {"infinities", 3, {0, kInf, -kInf}, -kInf, kInf, "-inf\tinf"},
    // Equal extremes: the first one seen stays, so the zero's sign is the first sample's.
    {"positive_zero_first", 2, {0.0f, -0.0f}, 0.0f, 0.0f, "0.000000\t0.000000"},
    {"negative_zero_first", 2, {-0.0f, 0.0f}, -0.0f, -0.0f, "-0.000000\t-0.000000"},
};

const RawEntry* Find(const std::vector<RawEntry>& dir, std::uint16_t tag) {
  for (const RawEntry& e : dir) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

class Extremes : public testing::TestWithParam<ExtremesCase> {};

TEST_P(Extremes, GlobalsFileEntriesAndTextAgree) {
  const ExtremesCase& c = GetParam();
  const int height = static_cast<int>(c.samples.size()) / c.width;
  const Image img(c.width, height, c.samples);
  TempDir tmp;
  const std::string path = tmp / "0001.tif";
  StoreImageFile_Float(path.c_str(), c.width, height, img.rows.data(), SIF_F_desc);

  EXPECT_EQ(std::bit_cast<std::uint32_t>(c.min), std::bit_cast<std::uint32_t>(SIF_F_min));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(c.max), std::bit_cast<std::uint32_t>(SIF_F_max));
  EXPECT_STREQ(c.text, SIF_F_desc);

  const std::string f = ReadWholeFile(path);
  const std::uint64_t d = 4 * c.samples.size();
  const std::vector<RawEntry> dir = ReadDirectory(f, 8 + d);
  ASSERT_NE(nullptr, Find(dir, 340));
  ASSERT_NE(nullptr, Find(dir, 341));
  EXPECT_EQ(FloatEntry(340, c.min), *Find(dir, 340));
  EXPECT_EQ(FloatEntry(341, c.max), *Find(dir, 341));
  // Every sample, NaN included, is written as it is.
  for (std::size_t i = 0; i < c.samples.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.samples[i]), U32(f, 8 + 4 * i)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, Extremes, testing::ValuesIn(kExtremes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

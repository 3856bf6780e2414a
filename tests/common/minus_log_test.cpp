#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/minus_log.h"
#include "engine/kernels.h"

namespace {

struct Case {
  float v, minus_ln;
};

// Floats whose -ln lies so close to the middle between two floats that the
// double evaluation cannot decide and the double-double one must (found by the
// exhaustive check; values from MPFR, rounded to double and then to float).
const Case kHardCases[] = {
    {0x1.55c90ep-123f, 0x1.53df54p+6f}, {0x1.6cdae4p-119f, 0x1.488552p+6f},
    {0x1.4cbaf6p-105f, 0x1.2212bep+6f}, {0x1.e780e6p-90f, 0x1.ede9bap+5f},
    {0x1.8aa6f2p+0f, -0x1.bb371p-2f},   {0x1.b88eap+0f, -0x1.15f218p-1f},
    {0x1.a09964p+1f, -0x1.2e1aa8p+0f},  {0x1.2f1fd6p+3f, -0x1.1fcbdp+1f},
    {0x1.585704p+7f, -0x1.4980bcp+2f},  {0x1.abcff4p+8f, -0x1.83c17ep+2f},
};

TEST(MinusLn, HardCasesNeedTheSecondEvaluation) {
  for (const Case& c : kHardCases) {
    float fast;
    EXPECT_FALSE(minus_log_detail::MinusLnFast(c.v, &fast)) << c.v;
    float accurate;
    EXPECT_TRUE(minus_log_detail::MinusLnAccurate(c.v, &accurate)) << c.v;
    EXPECT_EQ(c.minus_ln, accurate) << c.v;
    EXPECT_EQ(c.minus_ln, MinusLnFloat(c.v)) << c.v;
  }
}

TEST(MinusLn, EdgesOfTheFloatRange) {
  const float denorm_min = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(0x1.9d1dap+6f, MinusLnFloat(denorm_min));  // 149 ln 2
  EXPECT_EQ(-0x1.62e43p+6f, MinusLnFloat(std::numeric_limits<float>::max()));
  EXPECT_EQ(-std::numeric_limits<float>::infinity(), MinusLnFloat(std::numeric_limits<float>::infinity()));
  // -ln 1 is -0, as -log(1.0) has always given.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(-0.0f), std::bit_cast<std::uint32_t>(MinusLnFloat(1.0f)));
  EXPECT_EQ(-0x1.62e43p-1f, MinusLnFloat(2.0f));
  EXPECT_EQ(0x1.62e43p-1f, MinusLnFloat(0.5f));
  // Next to 1, where ln v ~ v - 1 must keep its relative accuracy.
  EXPECT_EQ(-0x1.fffffep-24f, MinusLnFloat(std::nextafter(1.0f, 2.0f)));
  EXPECT_EQ(0x1.000000p-24f, MinusLnFloat(std::nextafter(1.0f, 0.0f)));
}

// Both evaluations give the same float wherever the first one decides.
TEST(MinusLn, EvaluationsAgreeWhereTheFirstDecides) {
  std::mt19937 rng(15);
  for (int i = 0; i < 200000; ++i) {
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(1 + rng() % 0x7f7fffffu));
    float fast, accurate;
    if (!minus_log_detail::MinusLnFast(v, &fast)) continue;
    ASSERT_TRUE(minus_log_detail::MinusLnAccurate(v, &accurate)) << v;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(accurate), std::bit_cast<std::uint32_t>(fast)) << v;
  }
}

// Each instruction set's row form gives the scalar MinusLog's bits for every kind
// of value, wherever it falls among the row's lanes (the exhaustive check covers
// every float).
TEST(MinusLn, RowFormsEqualTheScalarLoop) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f, -0.0f, -0.5f, -inf, inf, std::numeric_limits<float>::quiet_NaN(), 1.0f,
                               std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::max(), std::nextafter(1.0f, 2.0f),
                               std::nextafter(1.0f, 0.0f)};
  for (const Case& c : kHardCases) values.push_back(c.v);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> transmission(-0.1f, 1.6f);
  for (int i = 0; i < 100000; ++i) values.push_back(transmission(rng));
  for (int i = 0; i < 100000; ++i) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  // Every special value once in every lane position, then the rest in rows of odd length.
  for (const Isa isa : AvailableIsas()) {
    for (std::size_t shift = 0; shift < 4; ++shift) {
      std::vector<float> row(values.begin(), values.end());
      row.insert(row.begin(), shift, 0.5f);
      std::vector<float> expected(row.size());
      for (std::size_t i = 0; i < row.size(); ++i) expected[i] = MinusLog(row[i]);
      for (std::size_t at = 0; at < row.size(); at += 1021)
        KernelsFor(isa).minusLnRow(row.data() + at, std::min<std::size_t>(1021, row.size() - at));
      for (std::size_t i = 0; i < row.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(expected[i]), std::bit_cast<std::uint32_t>(row[i]))
            << IsaName(isa) << ": value " << i << " (" << row[i] << "), shift " << shift;
    }
  }
}

}  // namespace

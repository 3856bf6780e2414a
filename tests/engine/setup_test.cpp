// Engine set-up: transform size, thread count, sinogram table, transformed kernel.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/cbp.h"
#include "engine/cbp_internal.h"
#include "tests/engine/engine_fixture.h"

namespace {

TEST(Setup, TransformHalfIsSmallestPowerOfTwoNotBelowWidth) {
  const struct { int n, lh; } cases[] = {
      {1, 1}, {2, 2}, {3, 4}, {1000, 1024},
      {2048, 2048},  // a power of two is not rounded up again
      {2049, 4096}, {6000, 8192}};
  for (const auto& c : cases) EXPECT_EQ(c.lh, TransformHalf(c.n)) << c.n;
}

TEST(Setup, SliceUsesTransformLengthTwiceTheHalf) {
  for (const auto& c : {std::pair{1, 2}, std::pair{1000, 2048}}) {
    Engine engine(c.first, 1, 1);
    ASSERT_TRUE(engine.ok());
    CBP(1.0, -(c.first - 1) / 2.0, 0.0);
    EXPECT_EQ(c.second / 2, InspectCBP().Lh) << c.first;
    EXPECT_EQ(c.second, InspectCBP().L) << c.first;
  }
}

struct ThreadCase {
  const char* name;
  std::optional<const char*> value;  // nullopt: CBP_THREADS unset
  int m;
  int k;  // 0: "bad number of CBP_THREADS."
};

const ThreadCase kThreadCases[] = {
    {"unset", std::nullopt, 5, 2},                 // default of two threads
    {"unset_single_view", std::nullopt, 1, 0},     // default exceeds the views
    {"digits_then_letters", "3abc", 5, 3},         // atoi reads the leading number
    {"leading_space_and_plus", " +4", 5, 4},
    {"zero", "0", 5, 0},
    {"negative", "-1", 5, 0},
    {"empty", "", 5, 0},                           // reads as 0
    {"text", "four", 5, 0},
    {"equal_to_views", "7", 7, 7},
    {"one_more_than_views", "8", 7, 0},
    {"too_big_for_int", "99999999999", 5, 0},      // would wrap under atoi
    {"too_small_for_int", "-99999999999", 5, 0},
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ThreadCount : public testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCount, ReadsOrRefuses) {
  const ThreadCase& c = GetParam();
  const char* text = c.value ? *c.value : nullptr;
  if (c.k > 0) {
    EXPECT_EQ(c.k, CheckThreadCount(text, c.m));
  } else {
    EXPECT_EXIT(CheckThreadCount(text, c.m), testing::ExitedWithCode(1),
                testing::Eq(std::string("bad number of CBP_THREADS.\n")));
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, ThreadCount, testing::ValuesIn(kThreadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Setup, DefaultThreadCountRefusedWithOneView) {
  EXPECT_EXIT(CheckThreadCount(nullptr, 1), testing::ExitedWithCode(1),
              testing::Eq(std::string("bad number of CBP_THREADS.\n")));
}

TEST(Setup, SinogramTableIsOneBlockOfConsecutiveRows) {
  Engine engine(7, 5, 2);
  ASSERT_TRUE(engine.ok());
  for (int r = 1; r < 5; ++r) EXPECT_EQ(engine.P[r - 1] + 7, engine.P[r]) << r;
  EXPECT_EQ(2, InspectCBP().K);
}

TEST(Setup, KernelTransformTimesAlternatingSignIsReal) {
  // The sampled kernel is even about index L/2 (index 0 is offset -L/2 and, one
  // period on, +L/2), so its transform is real once the half-period shift,
  // (-1)^k, is taken out. Rounding leaves imaginary parts of the order of
  // eps log2(L) times the kernel's l1 norm (about 0.3).
  for (int n : {1, 5, 1000}) {
    Engine engine(n, 1, 1);
    ASSERT_TRUE(engine.ok());
    CBP(1.0, 0.0, 0.0);
    const EngineState s = InspectCBP();
    const double tol = 8 * std::numeric_limits<double>::epsilon() * std::log2(s.L) * 1.0;
    double largest = 0;
    for (int k = 0; k < s.L; ++k) {
      const double sign = k % 2 == 0 ? 1.0 : -1.0;
      ASSERT_NEAR(0.0, sign * s.G[k].im, tol) << "n " << n << " k " << k;
      largest = std::max(largest, std::abs(s.G[k].re));
    }
    EXPECT_GT(largest, 0.05) << n;  // a non-trivial transform
  }
}

}  // namespace

// Whole slices: filtering, back projection by K workers, reduction, scaling.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cbp.h"
#include "engine/cbp_internal.h"
#include "tests/engine/engine_fixture.h"

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<float> Copy(float* const* slice, int n) {
  return std::vector<float>(slice[0], slice[0] + static_cast<std::size_t>(n) * n);
}

// All filtered rows of the last CBP.
std::vector<float> CopyQ(const EngineState& s) {
  return std::vector<float>(s.Q[0], s.Q[0] + static_cast<std::size_t>(s.M) * s.N);
}

// Equal bits, or NaN on both sides (its payload never reaches the slice).
bool SameFilteredRows(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]) &&
        !(std::isnan(a[i]) && std::isnan(b[i])))
      return false;
  return a.size() == b.size();
}

bool InRegion(const EngineState& s, int i, int c) {
  return s.v1 <= i && i <= s.v2 && s.H0[i] <= c && c <= s.H0[i] + s.dH[i];
}

enum class Sinogram { kRandom, kCentreImpulse };

struct SliceCase {
  const char* name;
  int n, m, k;
  double r0, t0, dr;
  Sinogram sinogram;
};

const SliceCase kSlices[] = {
    {"one_worker", 9, 7, 1, -4.0, 0.3, 1.0, Sinogram::kRandom},
    {"two_workers_uneven_share", 9, 7, 2, -4.0, 0.3, 1.0, Sinogram::kRandom},
    {"three_workers_uneven_share", 9, 7, 3, -4.0, 0.3, 1.0, Sinogram::kRandom},
    {"even_width_off_centre", 8, 6, 2, -2.25, 1.0, 0.5, Sinogram::kRandom},
    {"axis_on_first_channel", 7, 4, 2, 0.0, 0.0, 1.0, Sinogram::kRandom},
    {"single_channel_single_view", 1, 1, 1, 0.0, 0.0, 1.0, Sinogram::kRandom},
    {"medium_width", 130, 45, 3, -70.5, 2.0, 0.25, Sinogram::kRandom},
    // More views per worker than one group of the fast path (64), the last
    // group partial, odd width, axis off the middle, a start angle past 90 degrees.
    {"groups_of_views_two_workers", 37, 151, 2, -15.3, 2.0, 1.0, Sinogram::kRandom},
    {"groups_of_views_three_workers", 37, 200, 3, -20.7, 0.0, 1.0, Sinogram::kRandom},
    // 2^18 (r0 - 1) = -4797234.495, 0.505 above its floor: rounding it to the
    // nearest integer goes up, where a rounding that favours down by even a
    // hundredth would go down and move every coordinate by one unit.
    {"centre_just_past_half_a_unit", 37, 151, 2, 1.0 - 4797234.495 / 262144, 0.4, 1.0, Sinogram::kRandom},
    // The axis on the middle channel of an odd width whose half-width f is the
    // hypotenuse of integer sides (5 = |(3, 4)|, 10, 13 = |(5, 12)|, 20): seen from
    // a view within a few hundredths of a degree of such a rim pixel's direction,
    // the pixel projects onto channel 0 to within one unit of the fixed-point
    // coordinate, and the rounded sine and cosine put it just left of it, on
    // entry -1 of the table at weight 511 (0 at weight 0, a0 at weight 512).
    {"centred_odd_width_11", 11, 200, 2, -5.0, 0.0, 1.0, Sinogram::kRandom},
    {"centred_odd_width_21", 21, 200, 2, -10.0, 0.0, 1.0, Sinogram::kRandom},
    {"centred_odd_width_27", 27, 270, 2, -13.0, 0.0, 1.0, Sinogram::kRandom},
    {"centred_odd_width_41", 41, 200, 3, -20.0, 0.0, 1.0, Sinogram::kRandom},
    // (sin18 - cos18)(N - 1) passes 2^31 at 135 degrees from about 5800 channels.
    {"wide_detector_centred", 6001, 2, 1, -3000.0, 0.75 * kPi, 1.0, Sinogram::kRandom},
    {"wide_detector_axis_near_edge", 6001, 2, 1, -5990.0, 0.75 * kPi, 1.0, Sinogram::kRandom},
    // Every view adds the full 2^19 to the centre pixel: 32-bit cells overflow
    // past 4095 views per worker.
    {"many_views_one_worker", 5, 5000, 1, -2.0, 0.0, 1.0, Sinogram::kCentreImpulse},
    {"many_views_two_workers", 5, 8200, 2, -2.0, 0.1, 1.0, Sinogram::kCentreImpulse},
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.name; }

class Slices : public testing::TestWithParam<SliceCase> {};

TEST_P(Slices, EqualWideIntegerReferenceWithEitherRowKernel) {
  const SliceCase& c = GetParam();
  Engine engine(c.n, c.m, c.k);
  ASSERT_TRUE(engine.ok());
  std::mt19937 rng(42);
  if (c.sinogram == Sinogram::kRandom) {
    FillRandom(engine.P, c.n, c.m, rng);
  } else {
    for (int v = 0; v < c.m; ++v)
      for (int j = 0; j < c.n; ++j) engine.P[v][j] = j == c.n / 2 ? 1.0f : 0.0f;
  }
  float** slice = CBP(c.dr, c.r0, c.t0);
  const EngineState s = InspectCBP();
  const WideReference reference(s);
  EXPECT_EQ(0, reference.CountMismatches(slice));
  if (c.sinogram == Sinogram::kCentreImpulse) {
    // The centre channel holds the largest filtered value, so each view adds
    // exactly 512 * 1024 to the centre pixel, far past 2^31 in all.
    const int views0 = (c.m + c.k - 1) / c.k;
    EXPECT_EQ(std::int64_t{views0} << 19, reference.Sum(0, c.n / 2, c.n / 2));
    EXPECT_GT(slice[c.n / 2][c.n / 2], 0.0f);
  }
  // Every kernel table this processor can run (the portable one is the plain
  // path with the scalar row kernel), against the default run: the same filtered
  // rows and the same slice, bit for bit.
  const std::vector<float> fast = Copy(slice, c.n);
  const std::vector<float> filtered = CopyQ(s);
  for (Isa isa : AvailableIsas()) {
    UseKernels(KernelsFor(isa));
    slice = CBP(c.dr, c.r0, c.t0);
    EXPECT_EQ(0, std::memcmp(fast.data(), slice[0], fast.size() * sizeof(float))) << IsaName(isa);
    EXPECT_TRUE(SameFilteredRows(filtered, CopyQ(InspectCBP()))) << IsaName(isa);
  }
  // The plain path with the reference row kernel; the wide detectors are left
  // out only to keep the sanitizer runs short (kernels are compared on their own
  // in backproject_row_test and backproject_views_test).
  if (c.n <= 1000) {
    UseKernels(ReferenceKernels());
    slice = CBP(c.dr, c.r0, c.t0);
    EXPECT_EQ(0, std::memcmp(fast.data(), slice[0], fast.size() * sizeof(float)));
    EXPECT_TRUE(SameFilteredRows(filtered, CopyQ(InspectCBP())));
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, Slices, testing::ValuesIn(kSlices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Slice, FilteredRowsAreLTimesTheLinearConvolution) {
  // Q[v][j] = L sum_m P[v][m] Chesler(j - m), not circular: the padding keeps
  // every offset within one period. The oracle is the direct sum in long double;
  // the tolerance is the float narrowing of Q (2^-24 relative) plus the rounding
  // of two double transforms of length L (well below 1e-12 L sum |P|).
  for (int n : {1, 37, 64}) {
    Engine engine(n, 3, 1);
    ASSERT_TRUE(engine.ok());
    std::mt19937 rng(n);
    FillRandom(engine.P, n, 3, rng, -1.0f, 1.0f);
    CBP(1.0, -(n - 1) / 2.0, 0.0);
    const EngineState s = InspectCBP();
    for (int v = 0; v < 3; ++v) {
      long double l1 = 0;
      for (int j = 0; j < n; ++j) l1 += std::abs(engine.P[v][j]);
      for (int j = 0; j < n; ++j) {
        long double sum = 0;
        for (int m = 0; m < n; ++m) sum += static_cast<long double>(engine.P[v][m]) * Chesler(j - m);
        const double want = static_cast<double>(s.L * sum);
        const double tol = std::abs(want) * 0x1p-23 + 1e-12 * s.L * static_cast<double>(l1);
        ASSERT_NEAR(want, s.Q[v][j], tol) << "n " << n << " view " << v << " channel " << j;
      }
    }
  }
}

TEST(Slice, RepeatedCallsAreIdenticalAndOutsideTheRegionIsZero) {
  const int n = 33;
  Engine engine(n, 20, 3);
  ASSERT_TRUE(engine.ok());
  std::mt19937 rng(1);
  FillRandom(engine.P, n, 20, rng);
  const std::vector<float> first = Copy(CBP(0.7, -12.0, 0.2), n);
  float** slice = CBP(0.7, -12.0, 0.2);
  EXPECT_EQ(0, std::memcmp(first.data(), slice[0], first.size() * sizeof(float)));
  const EngineState s = InspectCBP();
  int inside = 0;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < n; ++c) {
      if (InRegion(s, i, c)) {
        inside += slice[i][c] != 0.0f;
      } else {
        ASSERT_EQ(0u, std::bit_cast<std::uint32_t>(slice[i][c])) << i << "," << c;  // +0.0 exactly
      }
    }
  EXPECT_GT(inside, 300);  // radius 12: the disc has about 450 pixels
}

TEST(Slice, NewCentreOrStartAngleIsHonouredAfterEarlierCalls) {
  // The angles and the region are kept between calls; a call with another r0 or
  // t0 must give what a fresh engine gives for it.
  const int n = 29, m = 16;
  struct Call { double r0, t0; };
  const Call first{-14.0, 0.0};
  for (const Call& next : {Call{-9.5, 0.0}, Call{-14.0, 0.6}, Call{-9.5, 0.6}}) {
    std::vector<float> fresh;
    {
      Engine engine(n, m, 2);
      ASSERT_TRUE(engine.ok());
      std::mt19937 rng(6);
      FillRandom(engine.P, n, m, rng);
      fresh = Copy(CBP(1.0, next.r0, next.t0), n);
    }
    Engine engine(n, m, 2);
    ASSERT_TRUE(engine.ok());
    std::mt19937 rng(6);
    FillRandom(engine.P, n, m, rng);
    CBP(1.0, first.r0, first.t0);
    float** slice = CBP(1.0, next.r0, next.t0);
    EXPECT_EQ(0, std::memcmp(fresh.data(), slice[0], fresh.size() * sizeof(float)))
        << "r0 " << next.r0 << " t0 " << next.t0;
  }
}

TEST(Slice, CentrePixelGetsItsChannelAtFullWeightInEveryView) {
  // N odd with the axis on the middle channel: each view adds exactly
  // 512 a_mid, a being the view's quantised filtered row.
  const int n = 31, m = 12, mid = 15;
  Engine engine(n, m, 1);
  ASSERT_TRUE(engine.ok());
  std::mt19937 rng(8);
  FillRandom(engine.P, n, m, rng);
  float** slice = CBP(1.0, -mid, 0.4);
  const EngineState s = InspectCBP();
  double largest = 0;
  for (int v = 0; v < m; ++v)
    for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(double{s.Q[v][j]}));
  const double A = (1.0 / largest) * 1024.0;
  std::int64_t sum = 0;
  for (int v = 0; v < m; ++v) sum += 512 * static_cast<std::int64_t>(std::floor(s.Q[v][mid] * A + 0.5));
  const double D = std::ldexp((largest * s.dt) / (s.L * 1.0), -19);
  EXPECT_EQ(static_cast<float>(static_cast<double>(sum) * D), slice[mid][mid]);
}

TEST(Slice, WorkerCountChangesTheSliceOnlyByQuantisation) {
  // Each worker quantises against its own largest value: per view the
  // interpolated value moves by at most half a step, largest / 2048, which over
  // M views scaled by dt / (L dr) is pi largest / (2048 L dr); float sums add a
  // few ulps.
  const int n = 41, m = 30;
  std::vector<std::vector<float>> slices;
  double bound = 0;
  for (int k : {1, 2, 3}) {
    Engine engine(n, m, k);
    ASSERT_TRUE(engine.ok());
    std::mt19937 rng(77);
    FillRandom(engine.P, n, m, rng);
    slices.push_back(Copy(CBP(1.0, -20.0, 0.0), n));
    const EngineState s = InspectCBP();
    double largest = 0;
    for (int v = 0; v < m; ++v)
      for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(double{s.Q[v][j]}));
    bound = std::max(bound, 2 * kPi * largest / (2048.0 * s.L));  // both sides may move
  }
  for (std::size_t c = 0; c < slices[0].size(); ++c) {
    ASSERT_NEAR(slices[0][c], slices[1][c], bound + 1e-6 * std::abs(slices[0][c])) << c;
    ASSERT_NEAR(slices[0][c], slices[2][c], bound + 1e-6 * std::abs(slices[0][c])) << c;
  }
  EXPECT_NE(0, std::memcmp(slices[0].data(), slices[1].data(), slices[0].size() * sizeof(float)));
}

TEST(Slice, DiscPhantomReconstructsItsAttenuation) {
  // A uniform disc of attenuation mu (per unit length), radius Rd pixels, centred
  // off the axis at (x0, u0) (x to the right, u up). Its exact parallel-beam
  // projection at position s is mu * 2 sqrt(Rd^2 - (s - sc)^2) * dr, with sc the
  // projected centre, sampled at the channel centres.
  const int n = 96, m = 180;
  const double r0 = -47.5, t0 = 0.3, dr = 0.5, mu = 0.02, Rd = 20.0, x0 = 12.0, u0 = -8.0;
  Engine engine(n, m, 2);
  ASSERT_TRUE(engine.ok());
  for (int v = 0; v < m; ++v) {
    const double theta = v * (kPi / m) + t0;
    const double sc = -r0 + x0 * std::cos(theta) + u0 * std::sin(theta);
    for (int j = 0; j < n; ++j) {
      const double d = j - sc;
      engine.P[v][j] = static_cast<float>(std::abs(d) < Rd ? mu * 2 * std::sqrt(Rd * Rd - d * d) * dr : 0.0);
    }
  }
  float** slice = CBP(dr, r0, t0);
  // Point sampling of the chord profile (its slope is infinite at the rim) and
  // the smoothed ramp blur and ring the edge over a few pixels. Three pixels
  // inside it every value holds within 1 % of mu (0.2 % seen) and the core mean
  // within 0.1 %; three pixels outside, within 3 % of mu of 0 (2 % seen).
  const double f = (n - 1) / 2.0;
  double core = 0;
  int coreCount = 0;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < n; ++c) {
      const double x = c - f, u = f - i;
      const double rho = std::hypot(x - x0, u - u0);
      if (rho < Rd - 3) {
        ASSERT_NEAR(mu, slice[i][c], 0.01 * mu) << i << "," << c;
        core += slice[i][c];
        ++coreCount;
      } else if (rho > Rd + 3) {
        ASSERT_NEAR(0.0, slice[i][c], 0.03 * mu) << i << "," << c;
      }
    }
  EXPECT_NEAR(mu, core / coreCount, 0.001 * mu);
}

TEST(Slice, NonFiniteAndZeroSinogramsGiveDefinedSlices) {
  const int n = 17, m = 6;
  Engine engine(n, m, 2);
  ASSERT_TRUE(engine.ok());
  // All zero: nothing to back-project, every cell exactly 0.
  for (int v = 0; v < m; ++v) std::fill_n(engine.P[v], n, 0.0f);
  float** slice = CBP(1.0, -8.0, 0.0);
  for (int c = 0; c < n * n; ++c) ASSERT_EQ(0.0f, slice[0][c]) << c;
  // A view holding a NaN filters to NaN throughout; it contributes nothing and
  // leaves the largest magnitude alone, exactly as if it were all zero.
  std::mt19937 rng(4);
  FillRandom(engine.P, n, m, rng);
  std::fill_n(engine.P[2], n, 0.0f);
  const std::vector<float> zeroView = Copy(CBP(1.0, -8.0, 0.0), n);
  engine.P[2][5] = std::numeric_limits<float>::quiet_NaN();
  slice = CBP(1.0, -8.0, 0.0);
  EXPECT_EQ(0, std::memcmp(zeroView.data(), slice[0], zeroView.size() * sizeof(float)));
  // Infinities (and the NaN they breed in the transform) quantise to +-1024 and 0:
  // the slice stays finite and 0 outside the region.
  engine.P[3][7] = std::numeric_limits<float>::infinity();
  engine.P[4][0] = -std::numeric_limits<float>::infinity();
  slice = CBP(1.0, -8.0, 0.0);
  const EngineState s = InspectCBP();
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < n; ++c) {
      ASSERT_TRUE(std::isfinite(slice[i][c])) << i << "," << c;
      if (!InRegion(s, i, c)) {
        ASSERT_EQ(0.0f, slice[i][c]) << i << "," << c;
      }
    }
  EXPECT_EQ(0, WideReference(s).CountMismatches(slice));
}

}  // namespace

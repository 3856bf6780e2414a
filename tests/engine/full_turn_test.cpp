// Full turns with the axis anywhere on the row: the virtual row (its width and
// where the detector lies on it), the overlap weights, and whole slices of
// analytic phantoms against the true object, measured against ideal scans.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/full_turn.h"
#include "tools/acq/acquisition.h"

namespace {

constexpr double kPi = std::numbers::pi;

TEST(TurnSetting, ParsesHalfFullAndNothingElse) {
  EXPECT_EQ(Turn::kHalf, ParseTurn(nullptr));
  EXPECT_EQ(Turn::kHalf, ParseTurn("half"));
  EXPECT_EQ(Turn::kFull, ParseTurn("full"));
  for (const char* bad : {"", "Full", "full ", "2", "halfturn", "f"}) EXPECT_FALSE(ParseTurn(bad)) << bad;
}

struct LayoutCase {
  const char* name;
  int n;
  double rc;
  int width, pad;
};

const LayoutCase kLayouts[] = {
    {"centred_even", 128, 63.5, 128, 0},
    {"centred_odd", 129, 64.0, 129, 0},
    // The axis left of the middle: the detector moves right on the virtual row.
    {"left_integer", 128, 30.0, 128 + 2 * 34, 2 * 34},
    {"left_fraction", 128, 40.3, 128 + 2 * 24, 2 * 24},
    // Right of the middle: the detector stays at channel 0.
    {"right_fraction", 128, 97.6, 128 + 2 * 35, 0},
    // Half a channel off the middle: one channel more on each side.
    {"odd_half_channel_right", 129, 64.5, 131, 0},
    {"odd_half_channel_left", 129, 63.5, 131, 2},
    {"near_first_channel", 100, 0.25, 100 + 2 * 50, 100},
    {"near_last_channel", 100, 98.75, 100 + 2 * 50, 0},
};

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, PlaceTheAxisWithinHalfAChannelOfTheMiddleAndTheDiscOnTheRow) {
  const LayoutCase& c = GetParam();
  const TurnLayout layout = FullTurnLayout(c.n, c.rc, 1 << 28);
  EXPECT_EQ(c.width, layout.width);
  EXPECT_EQ(c.pad, layout.pad);
  const double axis = c.rc + layout.pad, middle = (layout.width - 1) / 2.0;
  EXPECT_LT(std::fabs(axis - middle), 1.0);
  // The disc the turn sees reaches both ends of the virtual row's usable part.
  const double radius = std::max(c.rc, c.n - 1 - c.rc);
  EXPECT_GE(axis - radius, -1e-9);
  EXPECT_LE(axis + radius, layout.width - 1 + 1e-9);
  EXPECT_EQ(0, FullTurnLayout(c.n, c.rc, layout.width - 1).width) << "too wide for the limit";
}

INSTANTIATE_TEST_SUITE_P(FullTurn, Layouts, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OverlapWeights, CountEveryRayOnceAndRiseSmoothlyFromTheNearEnd) {
  std::mt19937 rng(23);
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    const double a = std::min(c.rc, c.n - 1 - c.rc);
    std::uniform_real_distribution<double> inside(-a, a);
    for (int i = 0; i < 1000; ++i) {
      const double u = inside(rng);
      const double w = OverlapWeight(c.n, c.rc, u);
      EXPECT_NEAR(1.0, w + OverlapWeight(c.n, c.rc, -u), 1e-15) << u;
      EXPECT_GE(w, 0.0);
      EXPECT_LE(w, 1.0);
    }
    // Channel to channel, the weight moves little (no seam) and never backwards.
    const int towards = c.rc < (c.n - 1) / 2.0 ? 1 : -1;
    double last = -1.0;
    for (int step = 0; step < c.n; ++step) {
      const int j = towards > 0 ? step : c.n - 1 - step;
      const double w = OverlapWeight(c.n, c.rc, j - c.rc);
      if (last >= 0.0) {
        EXPECT_GE(w, last) << j;
        EXPECT_LE(w - last, 1.6 / (2 * a)) << j;  // the slope of 3t^2 - 2t^3 stays below 1.5
      }
      last = w;
    }
  }
  // The near end of an offset axis weighs 0, its mirror and beyond 1; a centred axis 1/2.
  EXPECT_EQ(0.0, OverlapWeight(128, 40.3, -40.3));
  EXPECT_EQ(1.0, OverlapWeight(128, 40.3, 40.3));
  EXPECT_EQ(1.0, OverlapWeight(128, 40.3, 60.0));
  EXPECT_EQ(0.0, OverlapWeight(128, 97.6, 127 - 97.6));
  EXPECT_EQ(1.0, OverlapWeight(128, 97.6, -60.0));
  for (double u : {-63.5, -10.0, 0.0, 63.5}) EXPECT_EQ(0.5, OverlapWeight(128, 63.5, u));
}

TEST(OverlapWeights, WeighRowInPlacePutsTheRowOnTheVirtualRow) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    const TurnLayout layout = FullTurnLayout(c.n, c.rc, 1 << 28);
    std::vector<double> w(static_cast<std::size_t>(c.n));
    std::vector<float> row(static_cast<std::size_t>(layout.width), 7.0f), p(static_cast<std::size_t>(c.n));
    for (int j = 0; j < c.n; ++j) {
      w[j] = OverlapWeight(c.n, c.rc, j - c.rc);
      row[j] = p[j] = 1.0f + 0.01f * static_cast<float>(j);
    }
    WeighRow(row.data(), c.n, layout, w.data());
    for (int x = 0; x < layout.width; ++x) {
      const int j = x - layout.pad;
      const float want = j >= 0 && j < c.n ? static_cast<float>(static_cast<double>(p[j]) * w[j]) : 0.0f;
      ASSERT_EQ(want, row[x]) << x;
    }
  }
}

// The phantom of a scan whose turn sees the disc of radius `radius` around the
// axis: a shell, a softer inside, two cavities and a few small dense spots, off
// the axis so that no view is the mirror of another.
std::vector<acq::Ellipse> Phantom(double radius) {
  struct Unit {
    double x0, u0, a, b, phi, density;
  };
  const Unit units[] = {
      {0.03, -0.02, 0.80, 0.90, 10.0, 0.02},  {0.03, -0.04, 0.74, 0.84, 10.0, -0.006},
      {0.30, 0.10, 0.12, 0.32, -18.0, -0.006}, {-0.28, 0.05, 0.16, 0.40, 18.0, -0.004},
      {0.05, 0.45, 0.06, 0.06, 0.0, 0.01},     {-0.35, -0.50, 0.05, 0.09, 30.0, 0.01},
      {0.55, -0.35, 0.08, 0.05, 0.0, 0.008},
  };
  std::vector<acq::Ellipse> phantom;
  for (const Unit& q : units) {
    acq::Ellipse e;
    e.x0 = q.x0 * radius;
    e.u0 = q.u0 * radius;
    e.a = q.a * radius;
    e.b = q.b * radius;
    e.phi_deg = q.phi;
    e.density = q.density;
    phantom.push_back(e);
  }
  return phantom;
}

// The true object at (x, u) from the axis (pixels, u upward).
double Density(const std::vector<acq::Ellipse>& phantom, double x, double u) {
  double sum = 0.0;
  for (const acq::Ellipse& e : phantom) {
    const double phi = e.phi_deg * kPi / 180.0, dx = x - e.x0, du = u - e.u0;
    const double p = dx * std::cos(phi) + du * std::sin(phi), q = -dx * std::sin(phi) + du * std::cos(phi);
    if ((p / e.a) * (p / e.a) + (q / e.b) * (q / e.b) <= 1.0) sum += e.density;
  }
  return sum;
}

struct Scan {
  int n, m;
  double rc, turn;  // turn: pi or 2 pi
};

// A slice of the scan's phantom with Gaussian noise of sigma on every -ln value,
// reconstructed by the engine (three shares) as the programs would.
std::vector<float> Reconstruct(const Scan& s, const std::vector<acq::Ellipse>& phantom, double sigma,
                               std::uint32_t seed, int* width) {
  const double t0 = 0.2;
  std::unique_ptr<Plan> plan = s.turn > 4.0 ? MakeFullTurnPlan(s.n, s.rc, s.m, 3, 1.0, t0, DefaultKernels())
                                            : MakePlan(s.n, s.m, 3, 1.0, t0, DefaultKernels());
  EXPECT_TRUE(plan);
  const std::unique_ptr<Centre> centre = MakeCentre(*plan, -s.rc);
  const std::unique_ptr<Workspace> ws = MakeWorkspace(*plan);
  const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(plan->K);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (int v = 0; v < s.m; ++v) {
    const double theta = t0 + v * s.turn / s.m;
    for (int j = 0; j < s.n; ++j)
      ws->P.rows()[v][j] = static_cast<float>(acq::ProjectPhantom(phantom, theta, j, s.rc, 0.0, 1.0) + noise(rng));
  }
  float** slice = ReconstructSlice(*plan, *centre, *ws, *runner);
  *width = plan->N;
  return std::vector<float>(slice[0], slice[0] + static_cast<std::size_t>(plan->N) * plan->N);
}

// Root mean square error against the true object over the disc of the given
// radius around the axis, which sits at the centre of a width x width slice.
double Error(const std::vector<float>& slice, int width, const std::vector<acq::Ellipse>& phantom, double radius) {
  const double f = (width - 1) / 2.0;
  double sum = 0.0;
  long count = 0;
  for (int i = 0; i < width; ++i)
    for (int c = 0; c < width; ++c) {
      const double x = c - f, u = f - i;
      if (x * x + u * u > radius * radius) continue;
      const double d = slice[static_cast<std::size_t>(i) * width + c] - Density(phantom, x, u);
      sum += d * d;
      ++count;
    }
  return std::sqrt(sum / static_cast<double>(count));
}

struct QualityCase {
  const char* name;
  int n, m;
  double rc;
};

const QualityCase kQuality[] = {
    {"centred_even_width", 128, 360, 63.5},
    {"centred_odd_width_odd_views", 129, 361, 64.0},
    {"left_integer_axis", 128, 360, 40.0},
    {"left_fractional_odd_views", 128, 361, 40.3},
    {"right_fractional", 128, 360, 97.6},
    {"right_half_channel_odd_views", 129, 363, 90.5},
    // Within 10 % of an edge.
    {"near_left_edge", 128, 362, 12.3},
    {"near_right_edge_odd_views", 129, 361, 115.7},
};

class FullTurnQuality : public testing::TestWithParam<QualityCase> {};

// Against an ideal scan of the same object: a centred detector wide enough for
// the disc the full turn sees, a half turn with the same angular step (M / 2
// views), the same noise per value.
TEST_P(FullTurnQuality, ErrorWithinAFewTenthsOfAnIdealScan) {
  const QualityCase& c = GetParam();
  const double radius = std::max(c.rc, c.n - 1 - c.rc);
  const std::vector<acq::Ellipse> phantom = Phantom(radius);
  const double sigma = 0.02;
  int width = 0, ideal_width = 0;
  const std::vector<float> full = Reconstruct(Scan{c.n, c.m, c.rc, 2 * kPi}, phantom, sigma, 1, &width);
  const int expect_width = c.n + 2 * static_cast<int>(std::ceil(std::fabs(c.rc - (c.n - 1) / 2.0)));
  ASSERT_EQ(expect_width, width);
  // The ideal detector has the slice's width, its axis in the middle: the same pixels.
  const std::vector<float> ideal =
      Reconstruct(Scan{width, c.m / 2, (width - 1) / 2.0, kPi}, phantom, sigma, 2, &ideal_width);
  ASSERT_EQ(width, ideal_width);
  const double scored = radius - 2.0;
  const double e_full = Error(full, width, phantom, scored), e_ideal = Error(ideal, width, phantom, scored);
  RecordProperty("error_ratio", std::to_string(e_full / e_ideal));
  // The target is 1.3; these scans come within 1 % of the ideal, while a half-channel
  // misregistration of the axis already costs 7 % centred and 23 % or more offset,
  // and weights on the wrong side of the axis ten times the error.
  EXPECT_LE(e_full, 1.1 * e_ideal);
  // Nothing outside the disc the turn sees.
  const double f = (width - 1) / 2.0;
  for (int i = 0; i < width; ++i) {
    for (int k = 0; k < width; ++k) {
      if ((k - f) * (k - f) + (f - i) * (f - i) > (radius + 1) * (radius + 1)) {
        ASSERT_EQ(0.0f, full[static_cast<std::size_t>(i) * width + k]) << i << " " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FullTurn, FullTurnQuality, testing::ValuesIn(kQuality),
                         [](const auto& info) { return std::string(info.param.name); });

// A centred full turn averages the two halves' measurements of every ray: at
// least as good as a half turn with half the views on the same detector.
TEST(FullTurnQuality, CentredFullTurnAsGoodAsAHalfTurnWithHalfTheViews) {
  for (const QualityCase& c : {kQuality[0], kQuality[1]}) {
    const std::vector<acq::Ellipse> phantom = Phantom((c.n - 1) / 2.0);
    int width = 0, half_width = 0;
    const std::vector<float> full = Reconstruct(Scan{c.n, c.m, c.rc, 2 * kPi}, phantom, 0.02, 3, &width);
    const std::vector<float> half = Reconstruct(Scan{c.n, c.m / 2, c.rc, kPi}, phantom, 0.02, 4, &half_width);
    ASSERT_EQ(c.n, width);
    ASSERT_EQ(c.n, half_width);
    const double scored = (c.n - 1) / 2.0 - 2.0;
    const double e_full = Error(full, width, phantom, scored), e_half = Error(half, width, phantom, scored);
    RecordProperty(std::string(c.name) + "_error_ratio", std::to_string(e_full / e_half));
    EXPECT_LE(e_full, 1.1 * e_half) << c.name;
  }
}

// The weighing happens before any kernel runs: every kernel table, K = 1, 2, 3
// (K not dividing M) and a second call on a freshly filled sinogram give the
// bits of the plain path with the same K.
TEST(FullTurnSlices, SameBitsOnEveryKernelTableAndRepeatedCalls) {
  const int n = 37, m = 151;
  const double rc = 9.4, t0 = 0.7;
  std::vector<const KernelTable*> tables{&PlainKernels(), &ReferenceKernels()};
  for (Isa isa : AvailableIsas()) tables.push_back(&KernelsFor(isa));
  std::vector<float> sinogram(static_cast<std::size_t>(n) * m);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (float& x : sinogram) x = value(rng);
  for (int k = 1; k <= 3; ++k) {
    std::vector<float> want;
    for (const KernelTable* kernels : tables) {
      const std::unique_ptr<Plan> plan = MakeFullTurnPlan(n, rc, m, k, 0.5, t0, *kernels);
      ASSERT_TRUE(plan);
      const std::unique_ptr<Centre> centre = MakeCentre(*plan, -rc);
      const std::unique_ptr<Workspace> ws = MakeWorkspace(*plan);
      const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(k);
      for (int call = 0; call < 2; ++call) {
        for (int v = 0; v < m; ++v)
          std::copy_n(sinogram.data() + static_cast<std::size_t>(v) * n, n, ws->P.rows()[v]);
        float** slice = ReconstructSlice(*plan, *centre, *ws, *runner);
        const std::vector<float> got(slice[0], slice[0] + static_cast<std::size_t>(plan->N) * plan->N);
        if (want.empty()) want = got;
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)))
            << kernels->name << " K=" << k << " call " << call;
      }
    }
  }
}

}  // namespace

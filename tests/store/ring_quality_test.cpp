// Ring removal on phantom scans, judged on the reconstructed slice: ellipses
// projected exactly, counted as a detector would (I0 counts, Poisson-sized noise,
// whole counts), some channels off in gain by 1-3 % and two dead, -ln taken as
// the normalisation takes it, then reconstructed by the engine. Two figures per
// slice, against the true object, inside the disc of reconstruction:
//   error  root mean square of the difference;
//   rings  root mean square over one-pixel annuli about the axis of the mean
//          difference in each annulus (a ring is an error shared by a circle).
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/minus_log.h"
#include "common/row_table.h"
#include "engine/engine.h"
#include "engine/kernels.h"
#include "store/ring_removal.h"
#include "tools/acq/acquisition.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kN = 512, kM = 360;

double AxisChannel() { return (kN - 1) / 2.0; }

// Axis-aligned ellipses: a body, denser and lighter inclusions, small sharp ones.
std::vector<acq::Ellipse> Phantom() {
  const double r = kN / 2.0;
  return {{0.0, 0.0, 0.85 * r, 0.7 * r, 0.0, 0.004},       {0.3 * r, 0.15 * r, 0.25 * r, 0.15 * r, 0.0, 0.012},
          {-0.35 * r, -0.2 * r, 0.15 * r, 0.2 * r, 0.0, -0.003}, {0.0, 0.4 * r, 0.1 * r, 0.1 * r, 0.0, 0.02},
          {-0.5 * r, 0.25 * r, 0.08 * r, 0.12 * r, 0.0, 0.015}};
}

double Truth(const std::vector<acq::Ellipse>& phantom, double x, double u) {
  double d = 0;
  for (const acq::Ellipse& e : phantom) {
    const double a = (x - e.x0) / e.a, b = (u - e.u0) / e.b;
    if (a * a + b * b <= 1) d += e.density;
  }
  return d;
}

// The scans: which stripes, and the counts of the open beam. The quiet scan has a
// tenth of the others' noise (more counts than a 16-bit detector holds), so that
// the object's own structure dominates what the steps measure.
enum class Stripes { kNone, kNarrow, kWide, kNoneQuiet };
constexpr int kScans = 4;
constexpr double kI0 = 20000.0, kQuietI0 = 2e6;

// The -ln sinogram of the phantom. Narrow stripes: 3 % of the channels off in gain
// by 1-3 % either way and two dead channels (no counts: -ln taken as 0). Wide
// stripes: runs of 6 to 16 neighbouring channels off by 1.5-3 %, wider than the
// sorting step's median reaches.
RowTable<float> Sinogram(Stripes stripes) {
  const double i0 = stripes == Stripes::kNoneQuiet ? kQuietI0 : kI0;
  const std::vector<acq::Ellipse> phantom = Phantom();
  std::vector<double> gain(kN, 1.0);
  std::vector<bool> dead(kN, false);
  if (stripes == Stripes::kWide) {
    const struct {
      int first, count;
      double gain;
    } runs[] = {{96, 12, 1.02}, {170, 16, 0.985}, {330, 6, 1.03}, {395, 10, 0.98}};
    for (const auto& run : runs) std::fill(gain.begin() + run.first, gain.begin() + run.first + run.count, run.gain);
  }
  if (stripes == Stripes::kNarrow) {
    std::mt19937 pick(99);
    for (int i = 0; i < kN * 3 / 100; ++i) {
      const int c = static_cast<int>(pick() % kN);
      const double off = 0.01 + 0.02 * (pick() % 1000) / 999.0;
      gain[c] = (pick() & 1) != 0 ? 1.0 + off : 1.0 - off;
    }
    dead[kN / 3] = dead[kN / 2 + 41] = true;
  }
  RowTable<float> P(kM, kN);
  std::mt19937 rng(2024);
  std::normal_distribution<double> unit(0.0, 1.0);
  for (int v = 0; v < kM; ++v) {
    const double theta = v * kPi / kM;
    for (int c = 0; c < kN; ++c) {
      const double expected = i0 * std::exp(-acq::ProjectPhantom(phantom, theta, c, AxisChannel(), 0.0, 1.0));
      double counts = std::round(expected * gain[c] + std::sqrt(expected) * unit(rng));  // drawn either way
      if (dead[c]) counts = 0;
      P.rows()[v][c] = MinusLog(static_cast<float>(counts / i0));
    }
  }
  return P;
}

struct Figures {
  double error, rings;
};

Figures Judge(const RowTable<float>& sinogram, const RingRemoval& mode) {
  RowTable<float> P(kM, kN);
  std::copy(sinogram.rows()[0], sinogram.rows()[0] + static_cast<std::size_t>(kM) * kN, P.rows()[0]);
  if (mode.on()) {
    const auto scratch = RingScratch::Make(kN, kM);
    EXPECT_TRUE(scratch);
    if (scratch) RemoveRings(mode, P.rows(), kN, kM, *scratch);
  }
  const std::unique_ptr<Plan> plan = MakePlan(kN, kM, 2, 1.0, 0.0, DefaultKernels());
  const std::unique_ptr<Centre> centre = plan ? MakeCentre(*plan, -AxisChannel()) : nullptr;
  const std::unique_ptr<Workspace> ws = plan ? MakeWorkspace(*plan) : nullptr;
  const std::unique_ptr<ShareRunner> runner = ShareRunner::Make(2);
  EXPECT_TRUE(plan && centre && ws && runner);
  if (!(plan && centre && ws && runner)) return {0, 0};
  for (int v = 0; v < kM; ++v) std::copy(P.rows()[v], P.rows()[v] + kN, ws->P.rows()[v]);
  float** slice = ReconstructSlice(*plan, *centre, *ws, *runner);

  const std::vector<acq::Ellipse> phantom = Phantom();
  const double f = AxisChannel(), radius = kN / 2.0 - 2;
  const int bins = static_cast<int>(std::ceil(radius));
  std::vector<double> sum(bins, 0.0), count(bins, 0.0);
  double squares = 0, pixels = 0;
  for (int i = 0; i < kN; ++i)
    for (int c = 0; c < kN; ++c) {
      const double x = c - f, u = f - i, rho = std::sqrt(x * x + u * u);
      if (rho >= radius) continue;
      const double e = slice[i][c] - Truth(phantom, x, u);
      squares += e * e;
      pixels += 1;
      sum[static_cast<int>(rho)] += e;
      count[static_cast<int>(rho)] += 1;
    }
  double rings = 0;
  for (int b = 0; b < bins; ++b) rings += (sum[b] / count[b]) * (sum[b] / count[b]);  // every annulus has pixels
  return {std::sqrt(squares / pixels), std::sqrt(rings / bins)};
}

struct QualityCase {
  const char* name;
  Stripes stripes;
  RingRemoval mode;
  double ringDrop;     // rings without removal over rings with, at least
  double ringsFactor;  // rings over the stripe-free scan's without removal, at most
  double errorFactor;  // error over the stripe-free scan's without removal, at most
  double errorFloor;   // and at least (a step that smooths the noise away would pass the above)
};

// Rings cannot drop below what noise and the sorting step leave on a scan without
// stripes (about 1.4x the stripe-free scan's rings with "all"): wide stripes,
// whose rings are weaker to begin with, are judged by what remains.
const QualityCase kQuality[] = {
    {"all_on_stripes", Stripes::kNarrow, {RingRemoval::Kind::kAll, 21}, 10.0, 1.8, 1.3, 0.0},
    {"sort_on_stripes", Stripes::kNarrow, {RingRemoval::Kind::kSort, 21}, 5.0, 1e9, 1e9, 0.0},  // dead channels stay
    // Runs too wide for the sorting step of "all": the large step's (2.2x left without it).
    {"all_on_wide_stripes", Stripes::kWide, {RingRemoval::Kind::kAll, 21}, 0.0, 1.8, 1.3, 0.0},
    // Nothing to remove: the error changes by at most 10 % either way (the floor
    // catches a step that smooths the noise away).
    {"all_on_clean_scan", Stripes::kNone, {RingRemoval::Kind::kAll, 21}, 0.0, 1.8, 1.1, 0.9},
    {"all_on_quiet_clean_scan", Stripes::kNoneQuiet, {RingRemoval::Kind::kAll, 21}, 0.0, 1e9, 1.1, 0.9},
};

class RingQuality : public testing::TestWithParam<QualityCase> {
 protected:
  static void SetUpTestSuite() {
    const char* names[] = {"no stripes", "narrow stripes", "wide stripes", "no stripes, quiet"};
    for (int k = 0; k < kScans; ++k) {
      scans_[k] = std::make_unique<RowTable<float>>(Sinogram(static_cast<Stripes>(k)));
      figures_[k] = Judge(*scans_[k], RingRemoval{});
      std::printf("[ figures  ] %s: error %.6g (%.2fx the stripe-free scan's), rings %.6g (%.1fx its)\n", names[k],
                  figures_[k].error, figures_[k].error / figures_[0].error, figures_[k].rings,
                  figures_[k].rings / figures_[0].rings);
    }
  }
  static void TearDownTestSuite() {
    for (auto& scan : scans_) scan.reset();
  }
  static std::unique_ptr<RowTable<float>> scans_[kScans];  // by Stripes
  static Figures figures_[kScans];                          // without removal
};
std::unique_ptr<RowTable<float>> RingQuality::scans_[kScans];
Figures RingQuality::figures_[kScans];

TEST_P(RingQuality, MeetsTheTargets) {
  const QualityCase& q = GetParam();
  const int k = static_cast<int>(q.stripes);
  const Figures before = figures_[k];
  const Figures after = Judge(*scans_[k], q.mode);
  const Figures clean = figures_[q.stripes == Stripes::kNoneQuiet ? k : 0];  // the stripe-free scan
  const double drop = before.rings / after.rings, factor = after.error / clean.error;
  std::printf("[ figures  ] %s: error %.6g (%.3fx the stripe-free scan's), rings %.6g (%.1fx weaker, %.2fx the stripe-free scan's)\n",
              q.name, after.error, factor, after.rings, drop, after.rings / clean.rings);
  EXPECT_GE(drop, q.ringDrop);
  EXPECT_LE(after.rings / clean.rings, q.ringsFactor);
  EXPECT_LE(factor, q.errorFactor);
  EXPECT_GE(factor, q.errorFloor);
}

INSTANTIATE_TEST_SUITE_P(Rings, RingQuality, testing::ValuesIn(kQuality),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Ring removal on phantom scans, judged on the reconstructed slice: ellipses
// projected exactly, counted as a detector would (I0 counts, Poisson-sized noise,
// whole 16-bit counts), faults laid on the counts (channels off in gain, dead over
// the whole scan or over a run of views, pixels at zero or saturated, in the views
// or in the reference), normalised and taken through -ln as the store does (the
// unusable pixels repaired when removal is on), then reconstructed by the engine.
// Three figures per slice, against the true object, inside the disc of
// reconstruction:
//   error    root mean square of the difference;
//   rings    root mean square over one-pixel annuli about the axis of the mean
//            difference in each annulus (a ring is an error shared by a circle);
//   sectors  the same in each of eight angular sectors, the largest of the eight
//            (a ring over part of the turn, from a stripe over a run of views, is
//            an error shared by an arc).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/minus_log.h"
#include "common/row_table.h"
#include "engine/engine.h"
#include "engine/kernels.h"
#include "store/pixel_repair.h"
#include "store/ring_removal.h"
#include "tools/acq/acquisition.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kN = 512, kM = 360;
constexpr int kSectors = 8;

double AxisChannel() { return (kN - 1) / 2.0; }

// Axis-aligned ellipses: a body, denser and lighter inclusions, small sharp ones.
std::vector<acq::Ellipse> Phantom() {
  const double r = kN / 2.0;
  return {{0.0, 0.0, 0.85 * r, 0.7 * r, 0.0, 0.004},       {0.3 * r, 0.15 * r, 0.25 * r, 0.15 * r, 0.0, 0.012},
          {-0.35 * r, -0.2 * r, 0.15 * r, 0.2 * r, 0.0, -0.003}, {0.0, 0.4 * r, 0.1 * r, 0.1 * r, 0.0, 0.02},
          {-0.5 * r, 0.25 * r, 0.08 * r, 0.12 * r, 0.0, 0.015}};
}

// Sharp, high-contrast features: a dense inclusion on the axis, small dense discs
// near it and further out, a thin dense bar.
std::vector<acq::Ellipse> SharpPhantom() {
  const double r = kN / 2.0;
  return {{0.0, 0.0, 0.85 * r, 0.7 * r, 0.0, 0.004}, {0.0, 0.0, 22.0, 22.0, 0.0, 0.03},
          {9.0, 35.0, 4.0, 4.0, 0.0, 0.1},           {-60.0, -20.0, 5.0, 5.0, 0.0, 0.08},
          {120.0, 40.0, 3.0, 3.0, 0.0, 0.12},        {-100.0, 90.0, 30.0, 2.0, 20.0, 0.08},
          {40.0, -110.0, 12.0, 12.0, 0.0, 0.05}};
}

double Truth(const std::vector<acq::Ellipse>& phantom, double x, double u) {
  double d = 0;
  for (const acq::Ellipse& e : phantom) {
    const double t = e.phi_deg * kPi / 180.0, dx = x - e.x0, du = u - e.u0;
    const double a = (dx * std::cos(t) + du * std::sin(t)) / e.a, b = (-dx * std::sin(t) + du * std::cos(t)) / e.b;
    if (a * a + b * b <= 1) d += e.density;
  }
  return d;
}

// The scans. The quiet scan has a tenth of the others' noise (more counts than a
// 16-bit detector holds), so that the object's own structure dominates what the
// steps measure.
enum class Scan {
  kNone,        // no faults
  kNarrow,      // 3 % of the channels off in gain by 1-3 % either way, two dead
  kWide,        // runs of 6 to 16 neighbouring channels off by 1.5-3 %, wider than the sorting step's median
  kNoneQuiet,   // no faults, a tenth of the noise
  kSharp,       // no faults, sharp and dense features
  kSpeckle,     // 0.1 % of the pixels at zero or saturated, two dead channels, bad reference pixels
  kStuck5,      // one channel stuck at one count over a run of 5 % of the views
  kStuck10,     // ... 10 %
  kStuck25,     // ... 25 %
  kStuck40,     // ... 40 %
  kStuck60,     // ... 60 %
  kDark40,      // one channel at zero counts over 40 % of the views
  kGainRun10,   // one channel 5 % off in gain over 10 % of the views
  kGainRun40,   // ... 40 %
  kGainRun1,    // one channel 1 % off in gain over 40 % of the views
  kNeutron,     // one channel 5 % off in gain, zero counts over a quarter of the views; another partly dead over a run
};
constexpr int kScans = 16;
constexpr double kI0 = 20000.0, kQuietI0 = 2e6;
constexpr int kRunChannel = 357;  // 101 channels from the axis

struct ScanCounts {
  RowTable<float> counts{kM, kN};                   // the views' counts (float: the quiet scan's exceed 16 bits)
  std::vector<float> reference = std::vector<float>(kN, 0.0f);  // the I0 image's counts
};

// The first and end view of a run of the given share of the views, starting at a fifth of them.
int RunFirst() { return kM / 5; }
int RunEnd(int percent) { return RunFirst() + kM * percent / 100; }

ScanCounts Counts(Scan scan) {
  const double i0 = scan == Scan::kNoneQuiet ? kQuietI0 : kI0;
  const std::vector<acq::Ellipse> phantom = scan == Scan::kSharp ? SharpPhantom() : Phantom();
  std::vector<double> gain(kN, 1.0);
  std::vector<bool> dead(kN, false);
  if (scan == Scan::kWide) {
    const struct {
      int first, count;
      double gain;
    } runs[] = {{96, 12, 1.02}, {170, 16, 0.985}, {330, 6, 1.03}, {395, 10, 0.98}};
    for (const auto& run : runs) std::fill(gain.begin() + run.first, gain.begin() + run.first + run.count, run.gain);
  }
  if (scan == Scan::kNarrow) {
    std::mt19937 pick(99);
    for (int i = 0; i < kN * 3 / 100; ++i) {
      const int c = static_cast<int>(pick() % kN);
      const double off = 0.01 + 0.02 * (pick() % 1000) / 999.0;
      gain[c] = (pick() & 1) != 0 ? 1.0 + off : 1.0 - off;
    }
  }
  if (scan == Scan::kNarrow || scan == Scan::kSpeckle) dead[kN / 3] = dead[kN / 2 + 41] = true;
  if (scan == Scan::kNeutron) gain[kRunChannel] = 0.95;
  ScanCounts out;
  std::fill(out.reference.begin(), out.reference.end(), static_cast<float>(i0));
  std::mt19937 rng(2024), speckle(17);
  std::normal_distribution<double> unit(0.0, 1.0);
  for (int v = 0; v < kM; ++v) {
    const double theta = v * kPi / kM;
    float* row = out.counts.rows()[v];
    for (int c = 0; c < kN; ++c) {
      const double expected = i0 * std::exp(-acq::ProjectPhantom(phantom, theta, c, AxisChannel(), 0.0, 1.0));
      double counts = std::round(expected * gain[c] + std::sqrt(expected) * unit(rng));  // drawn either way
      if (dead[c]) counts = 0;
      row[c] = static_cast<float>(std::min(std::max(counts, 0.0), scan == Scan::kNoneQuiet ? 1e9 : 65535.0));
    }
    auto in_run = [&](int percent) { return v >= RunFirst() && v < RunEnd(percent); };
    switch (scan) {
      case Scan::kStuck5: case Scan::kStuck10: case Scan::kStuck25: case Scan::kStuck40: case Scan::kStuck60: {
        const int percent[] = {5, 10, 25, 40, 60};
        if (in_run(percent[static_cast<int>(scan) - static_cast<int>(Scan::kStuck5)])) row[kRunChannel] = 500;
        break;
      }
      case Scan::kDark40:
        if (in_run(40)) row[kRunChannel] = 0;
        break;
      case Scan::kGainRun10: case Scan::kGainRun40: case Scan::kGainRun1:
        if (in_run(scan == Scan::kGainRun10 ? 10 : 40))
          row[kRunChannel] = static_cast<float>(std::round(row[kRunChannel] * (scan == Scan::kGainRun1 ? 0.99 : 0.95)));
        break;
      case Scan::kNeutron:  // as the neutron scan: zero counts in a quarter; a channel partly dead (a fifth of its counts) over a third
        if (v >= kM / 6 && v < kM / 6 + kM / 4) row[kRunChannel] = 0;
        if (v >= kM / 2 && v < kM / 2 + kM / 3) row[kN / 2 - 71] = std::round(row[kN / 2 - 71] * 0.2f);
        break;
      case Scan::kSpeckle:
        for (int c = 0; c < kN; ++c)
          if (speckle() % 1000 == 0) row[c] = (speckle() & 1) != 0 ? 0.0f : 65535.0f;
        break;
      default:
        break;
    }
  }
  if (scan == Scan::kSpeckle) {  // a dead and a saturated pixel of the reference
    out.reference[150] = 0;
    out.reference[300] = 65535.0f;
  }
  return out;
}

// -ln of the normalised counts (dark 0, one reference), as the store takes it:
// unusable pixels repaired from the row when removal is on.
RowTable<float> Sinogram(const ScanCounts& scan, bool repair) {
  RowTable<float> P(kM, kN);
  const double saturated = scan.reference[0] <= 65535.0f ? 65535.0 : std::numeric_limits<double>::infinity();
  std::vector<unsigned char> usable(kN);
  for (int v = 0; v < kM; ++v) {
    float* row = P.rows()[v];
    const float* counts = scan.counts.rows()[v];
    for (int c = 0; c < kN; ++c) {
      const double N = counts[c], R = scan.reference[c];
      row[c] = R > 0 && N > 0 ? static_cast<float>(N / R) : 0.0f;
    }
    if (repair) {
      MarkUsableCounts(counts, scan.reference.data(), scan.reference.data(), 0.0, kN, saturated, usable.data());
      RepairRow(row, usable.data(), kN);
    }
    for (int c = 0; c < kN; ++c) row[c] = MinusLog(row[c]);
  }
  return P;
}

struct Figures {
  double error, rings, sectors;
};

Figures Judge(const ScanCounts& scan, const std::vector<acq::Ellipse>& phantom, const RingRemoval& mode) {
  RowTable<float> P = Sinogram(scan, mode.on());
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
  if (!(plan && centre && ws && runner)) return {0, 0, 0};
  for (int v = 0; v < kM; ++v) std::copy(P.rows()[v], P.rows()[v] + kN, ws->P.rows()[v]);
  float** slice = ReconstructSlice(*plan, *centre, *ws, *runner);

  const double f = AxisChannel(), radius = kN / 2.0 - 2;
  const int bins = static_cast<int>(std::ceil(radius));
  std::vector<double> sum(bins, 0.0), count(bins, 0.0);
  std::vector<double> sector_sum(static_cast<std::size_t>(bins) * kSectors, 0.0), sector_count(sector_sum.size(), 0.0);
  double squares = 0, pixels = 0;
  for (int i = 0; i < kN; ++i)
    for (int c = 0; c < kN; ++c) {
      const double x = c - f, u = f - i, rho = std::sqrt(x * x + u * u);
      if (rho >= radius) continue;
      const double e = slice[i][c] - Truth(phantom, x, u);
      squares += e * e;
      pixels += 1;
      const int b = static_cast<int>(rho);
      sum[b] += e;
      count[b] += 1;
      const int s = std::min(kSectors - 1, static_cast<int>((std::atan2(u, x) + kPi) / (2 * kPi) * kSectors));
      sector_sum[static_cast<std::size_t>(b) * kSectors + s] += e;
      sector_count[static_cast<std::size_t>(b) * kSectors + s] += 1;
    }
  double rings = 0;
  for (int b = 0; b < bins; ++b) rings += (sum[b] / count[b]) * (sum[b] / count[b]);  // every annulus has pixels
  double sectors = 0;
  for (int s = 0; s < kSectors; ++s) {
    double ms = 0;
    int used = 0;
    for (int b = 0; b < bins; ++b) {
      const std::size_t k = static_cast<std::size_t>(b) * kSectors + s;
      if (sector_count[k] == 0) continue;  // the innermost annuli miss some sectors
      ms += (sector_sum[k] / sector_count[k]) * (sector_sum[k] / sector_count[k]);
      ++used;
    }
    sectors = std::max(sectors, std::sqrt(ms / used));
  }
  return {std::sqrt(squares / pixels), std::sqrt(rings / bins), sqrt(sectors * sectors)};
}

struct QualityCase {
  const char* name;
  Scan scan;
  RingRemoval mode;
  Scan reference;       // the fault-free scan the figures are set against
  double sectorsDrop;   // sector rings without removal over sector rings with, at least
  double ringDrop;      // rings without removal over rings with, at least
  double ringsFactor;   // rings over the reference scan's without removal, at most
  double errorFactor;   // error over the reference scan's without removal, at most
  double errorFloor;    // and at least (a step that smooths the noise away would pass the above)
  double sectorsFactor; // sector rings over the reference scan's without removal, at most
};

constexpr RingRemoval kAll{RingRemoval::Kind::kAll, 21}, kSort{RingRemoval::Kind::kSort, 21};
constexpr double kAny = 1e9;

// Rings cannot drop below what noise leaves on a scan without stripes: wide
// stripes, whose rings are weaker to begin with, are judged by what remains, and
// so are runs of views shorter than a quarter of the scan and gain runs of 1-5 %
// (their partial rings hardly stand above the noise's).
const QualityCase kQuality[] = {
    {"all_on_stripes", Scan::kNarrow, kAll, Scan::kNone, 0, 10.0, 1.8, 1.3, 0.0, kAny},
    {"sort_on_stripes", Scan::kNarrow, kSort, Scan::kNone, 0, 5.0, kAny, kAny, 0.0, kAny},  // dead channels repaired
    // Runs too wide for the sorting step of "all": the large step's (2.2x left without it).
    {"all_on_wide_stripes", Scan::kWide, kAll, Scan::kNone, 0, 0.0, 1.8, 1.3, 0.0, kAny},
    // Nothing to remove: the error and the rings change by little either way (the
    // floor catches a step that smooths the noise away).
    {"all_on_clean_scan", Scan::kNone, kAll, Scan::kNone, 0, 0.0, 1.1, 1.05, 0.95, 1.1},
    {"sort_on_clean_scan", Scan::kNone, kSort, Scan::kNone, 0, 0.0, 1.1, 1.05, 0.95, 1.1},
    {"all_on_quiet_clean_scan", Scan::kNoneQuiet, kAll, Scan::kNoneQuiet, 0, 0.0, 1.1, 1.05, 0.95, 1.1},
    {"all_on_sharp_clean_scan", Scan::kSharp, kAll, Scan::kSharp, 0, 0.0, 1.1, 1.05, 0.95, 1.1},
    {"sort_on_sharp_clean_scan", Scan::kSharp, kSort, Scan::kSharp, 0, 0.0, 1.1, 1.05, 0.95, 1.1},
    // Unusable pixels: repaired before -ln, the error close to the scan without them.
    {"all_on_speckle", Scan::kSpeckle, kAll, Scan::kNone, 0, 0.0, kAny, 1.3, 0.0, kAny},
    // A channel off over a run of views: the partial ring it leaves.
    {"all_on_stuck_run_5", Scan::kStuck5, kAll, Scan::kNone, 0, 0.0, kAny, 1.3, 0.0, 3.0},
    {"all_on_stuck_run_10", Scan::kStuck10, kAll, Scan::kNone, 0, 0.0, kAny, 1.3, 0.0, 2.0},
    {"all_on_stuck_run_25", Scan::kStuck25, kAll, Scan::kNone, 5.0, 0.0, kAny, 1.3, 0.0, kAny},
    {"all_on_stuck_run_40", Scan::kStuck40, kAll, Scan::kNone, 5.0, 0.0, kAny, 1.3, 0.0, kAny},
    {"all_on_stuck_run_60", Scan::kStuck60, kAll, Scan::kNone, 5.0, 0.0, kAny, 1.3, 0.0, kAny},
    {"all_on_dark_run_40", Scan::kDark40, kAll, Scan::kNone, 5.0, 0.0, kAny, 1.3, 0.0, kAny},
    {"all_on_gain_run_10", Scan::kGainRun10, kAll, Scan::kNone, 0, 0.0, kAny, 1.3, 0.0, 1.1},
    {"all_on_gain_run_40", Scan::kGainRun40, kAll, Scan::kNone, 0, 0.0, kAny, 1.3, 0.0, 1.1},
    {"all_on_small_gain_run_40", Scan::kGainRun1, kAll, Scan::kNone, 0, 0.0, kAny, 1.3, 0.0, 1.1},
    {"all_on_neutron_faults", Scan::kNeutron, kAll, Scan::kNone, 5.0, 0.0, kAny, 1.3, 0.0, kAny},
};

const char* const kScanNames[kScans] = {
    "no faults",  "narrow stripes", "wide stripes", "no faults, quiet", "sharp features", "unusable pixels",
    "stuck 5 %",  "stuck 10 %",     "stuck 25 %",   "stuck 40 %",       "stuck 60 %",     "zero counts 40 %",
    "gain 10 %",  "gain 40 %",      "gain 1 % 40 %", "neutron faults"};

class RingQuality : public testing::TestWithParam<QualityCase> {
 protected:
  static void SetUpTestSuite() {
    for (int k = 0; k < kScans; ++k) {
      scans_[k] = std::make_unique<ScanCounts>(Counts(static_cast<Scan>(k)));
      figures_[k] = Judge(*scans_[k], PhantomOf(static_cast<Scan>(k)), RingRemoval{});
      std::printf("[ figures  ] %s: error %.6g (%.2fx the fault-free scan's), rings %.6g (%.1fx its), sectors %.6g (%.1fx its)\n",
                  kScanNames[k], figures_[k].error, figures_[k].error / figures_[0].error, figures_[k].rings,
                  figures_[k].rings / figures_[0].rings, figures_[k].sectors, figures_[k].sectors / figures_[0].sectors);
    }
  }
  static void TearDownTestSuite() {
    for (auto& scan : scans_) scan.reset();
  }
  static std::vector<acq::Ellipse> PhantomOf(Scan scan) { return scan == Scan::kSharp ? SharpPhantom() : Phantom(); }
  static std::unique_ptr<ScanCounts> scans_[kScans];  // by Scan
  static Figures figures_[kScans];                      // without removal
};
std::unique_ptr<ScanCounts> RingQuality::scans_[kScans];
Figures RingQuality::figures_[kScans];

TEST_P(RingQuality, MeetsTheTargets) {
  const QualityCase& q = GetParam();
  const int k = static_cast<int>(q.scan);
  const Figures before = figures_[k];
  const Figures after = Judge(*scans_[k], PhantomOf(q.scan), q.mode);
  const Figures clean = figures_[static_cast<int>(q.reference)];
  const double drop = before.rings / after.rings, sectorsDrop = before.sectors / after.sectors,
               factor = after.error / clean.error;
  std::printf("[ figures  ] %s: error %.6g (%.3fx the fault-free scan's), rings %.6g (%.1fx weaker, %.2fx the "
              "fault-free scan's), sectors %.6g (%.1fx weaker, %.2fx the fault-free scan's)\n",
              q.name, after.error, factor, after.rings, drop, after.rings / clean.rings, after.sectors, sectorsDrop,
              after.sectors / clean.sectors);
  EXPECT_GE(sectorsDrop, q.sectorsDrop);
  EXPECT_GE(drop, q.ringDrop);
  EXPECT_LE(after.rings / clean.rings, q.ringsFactor);
  EXPECT_LE(factor, q.errorFactor);
  EXPECT_GE(factor, q.errorFloor);
  EXPECT_LE(after.sectors / clean.sectors, q.sectorsFactor);
}

INSTANTIATE_TEST_SUITE_P(Rings, RingQuality, testing::ValuesIn(kQuality),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

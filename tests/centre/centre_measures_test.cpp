// The centre search's measures on their own: printed centres, the sinogram
// estimate, the slice score, the parabola and the choice of the reported centre.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "centre/centre_args.h"
#include "centre/centre_metrics.h"
#include "centre/centre_estimates.h"
#include "centre/estimate_rows.h"
#include "centre/view_cleaning.h"
#include "centre/centre_search.h"
#include "centre/full_turn_mirror.h"
#include "centre/mirror_fit.h"
#include "tools/acq/acquisition.h"

namespace {

TEST(CentreText, PrintsSixDecimalsWithoutTrailingZerosAndReadsBackToThePrintedValue) {
  struct Case {
    double rc;
    const char* text;
  };
  const Case cases[] = {
      {127.75, "127.75"},
      {128.0, "128"},
      {100.1 + 0.2, "100.3"},          // 100.30000000000001 is shown and used as 100.3
      {12.3456789, "12.345679"},
      {0.0000004, "0"},
  };
  for (const Case& c : cases) {
    char text[kCentreTextSize];
    CentreText(c.rc, text);
    EXPECT_STREQ(c.text, text) << c.rc;
    EXPECT_EQ(std::strtod(c.text, nullptr), CentreValue(text)) << c.rc;
  }
}

// The scan form's candidates run from RC1 by step up to RC2 as printed: RC2 is one
// of them whenever it lies a whole number of steps from RC1, however fine the step.
TEST(ScanCandidates, RC2IsTheLastWhenAWholeNumberOfStepsAway) {
  struct Case {
    const char *rc1, *rc2, *step;
    int count;
    const char* last;
  };
  const Case cases[] = {
      {"40.7", "40.70001", "0.000001", 11, "40.70001"},  // (RC2 - RC1) / step is just below 10
      {"0.7", "0.70001", "0.000001", 11, "0.70001"},
      {"1.1", "1.3", "0.1", 3, "1.3"},                    // 0.2 / 0.1 is just below 2
      {"24.1", "26.3", "0.3", 8, "26.2"},                 // RC2 between two steps
      {"3", "3", "1", 1, "3"},
      {"10", "11", "0.001", 1001, "11"},                  // the most candidates
      {"62.999", "62.999999", "0.000001", 1000, "62.999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rc1) + " " + c.rc2 + " " + c.step);
    const char* argv[] = {"quelmo_centre", "acq", "0", c.rc1, c.rc2, c.step, "out"};
    const CentreArgs args = CheckCentreArguments(7, argv, 64, 4, 10);
    EXPECT_EQ(c.count, args.count);
    char text[kCentreTextSize];
    CentreText(ScanCandidate(args, args.count - 1), text);
    EXPECT_STREQ(c.last, text);
  }
}

// A step finer than the printed centres would repeat candidates: refused like any
// other bad step.
TEST(ScanCandidatesDeathTest, StepThatWouldRepeatAPrintedCandidateIsRefused) {
  for (const char* step : {"1e-7", "0.0000006", "0.0000009"}) {
    const char* argv[] = {"quelmo_centre", "acq", "0", "32", "32.0001", step, "out"};
    EXPECT_EXIT(CheckCentreArguments(7, argv, 64, 4, 10), testing::ExitedWithCode(1),
                testing::Eq(std::string(kBadCentre) + "\n"))
        << step;
  }
}

// The centre line is one quelmo accepts for the row (two decimals, strictly inside)
// and, where a hundredth allows, within the scan form's RC1 RC2.
TEST(CentreLine, TwoDecimalsInsideTheRowAndTheRange) {
  struct Case {
    double centre;
    int width;
    double lo, hi;
    const char* text;
  };
  const double any = HUGE_VAL;
  const Case cases[] = {
      {7.254, 16, -any, any, "7.25"},   {7.255001, 16, -any, any, "7.26"}, {14.999999, 16, -any, any, "14.99"},
      {15.0, 16, -any, any, "14.99"},   {14.994, 16, -any, any, "14.99"},  {0.000001, 16, -any, any, "0.01"},
      {0.004, 16, -any, any, "0.01"},   {0.005001, 16, -any, any, "0.01"}, {0.999, 2, -any, any, "0.99"},
      {0.001, 2, -any, any, "0.01"},    {0.5, 2, -any, any, "0.50"},       {NAN, 16, -any, any, "0.01"},
      {3.456, 16, 3.45, 3.456, "3.45"}, {3.451, 16, 3.451, 3.46, "3.46"},  {3.4551, 16, 3.451, 3.459, "3.46"},
      {0.004, 16, 0.001, 0.004, "0.01"},
  };
  for (const Case& c : cases) {
    char text[kCentreTextSize];
    CentreLineText(c.centre, c.width, c.lo, c.hi, text);
    EXPECT_STREQ(c.text, text) << c.centre << " on " << c.width << " in " << c.lo << " .. " << c.hi;
  }
}

// A sinogram of an analytic phantom, exact line integrals at the channel centres.
std::vector<std::vector<float>> Sinogram(const std::vector<acq::Ellipse>& phantom, int n, int m,
                                         double rc, double t0, double turn = M_PI) {
  std::vector<std::vector<float>> rows(m, std::vector<float>(n));
  for (int v = 0; v < m; ++v)
    for (int s = 0; s < n; ++s)
      rows[v][s] = static_cast<float>(acq::ProjectPhantom(phantom, t0 + v * turn / m, s, rc, 0, 1.0));
  return rows;
}

std::vector<const float*> Rows(const std::vector<std::vector<float>>& s) {
  std::vector<const float*> p;
  for (const auto& r : s) p.push_back(r.data());
  return p;
}

TEST(SinogramEstimate, FindsTheAxisOfAnOffAxisObjectWhateverTheStartAngle) {
  // An object well away from the axis draws a wide sinusoid; its centroid curve
  // pins the centre only if the fit separates the offset from the sinusoid.
  const std::vector<acq::Ellipse> phantom = {acq::Ellipse{8, -5, 7, 4, 30, 0.02},
                                             acq::Ellipse{-8, 3, 4, 4, 0, 0.05}};
  for (double rc : {40.2, 31.5, 24.75}) {
    for (double t0_deg : {0.0, 37.0, 90.0}) {
      const auto s = Sinogram(phantom, 64, 90, rc, t0_deg * M_PI / 180);
      // Point samples of hard-edged ellipses put each view's centroid off by up to
      // a tenth of a channel; the fit over 90 views keeps about half of that.
      EXPECT_NEAR(rc, FitCentroids(Rows(s).data(), 64, 90).centre, 0.06)
          << rc << " " << t0_deg;
    }
  }
}

// The running median's network against sorting: every order of five numbers, with
// and without ties, gives their median.
TEST(RunningMedian5, EveryOrderOfFiveGivesTheMedian) {
  for (const std::array<double, 5>& values :
       {std::array<double, 5>{1, 2, 3, 4, 5}, {-1, 0, 0, 2, 7}, {3, 3, 3, 1, 1}, {-0.5, 2, 2, 2, 9}}) {
    std::array<double, 5> w = values;
    std::sort(w.begin(), w.end());
    const double median = w[2];
    do {
      std::vector<double> out(5);
      RunningMedian5(w, out);
      EXPECT_EQ(median, out[2]);
      EXPECT_EQ(w[0], out[0]);  // the ends as they are
      EXPECT_EQ(w[4], out[4]);
    } while (std::next_permutation(w.begin(), w.end()));
  }
}

// What every view shares at one channel (a stripe, a dead channel) and zingers
// put mass far from the centroids, in every view or at random: the fit measures
// the views with them taken out.
TEST(SinogramEstimate, StripesDeadChannelsAndZingersDoNotMoveTheFit) {
  const int n = 256, m = 180;
  const double rc = 131.37;
  const std::vector<acq::Ellipse> phantom = {acq::Ellipse{6, -4, 90, 80, 20, 0.012},
                                             acq::Ellipse{-30, 20, 15, 10, 0, 0.03}};
  auto s = Sinogram(phantom, n, m, rc, 0.3);
  std::mt19937 rng(7);
  for (int v = 0; v < m; ++v) {
    s[v][60] = 0;        // a dead channel inside the sample
    s[v][240] += 0.05f;  // a stripe outside it
    s[v][rng() % n] = -1.1f;  // a saturated pixel
  }
  EXPECT_NEAR(rc, FitCentroids(Rows(s).data(), n, m).centre, 0.03);  // raw views: 0.22
}

TEST(SinogramEstimate, EmptySinogramHasNoEstimate) {
  const std::vector<std::vector<float>> zeros(10, std::vector<float>(16, 0.0f));
  EXPECT_TRUE(std::isnan(FitCentroids(Rows(zeros).data(), 16, 10).centre));
}

TEST(ScoreSlice, SumOfMagnitudesOverMagnitudeOfSumInsideTheDisc) {
  // 5 x 5, disc of radius 1 about (2, 2): the centre and its 4 neighbours.
  std::vector<std::vector<float>> image(5, std::vector<float>(5, 100.0f));  // outside: ignored
  image[2][2] = 3;
  image[1][2] = 1;
  image[3][2] = 1;
  image[2][1] = -1;
  image[2][3] = 0;
  const auto rows = Rows(image);
  EXPECT_DOUBLE_EQ(6.0 / 4.0, ScoreSlice(rows.data(), 5, 1.0));
  image[2][1] = 1;
  EXPECT_DOUBLE_EQ(1.0, ScoreSlice(rows.data(), 5, 1.0));
  for (auto& r : image) std::fill(r.begin(), r.end(), 0.0f);
  EXPECT_TRUE(std::isinf(ScoreSlice(rows.data(), 5, 1.0)));
}

TEST(RegionRadius, DistanceToTheNearerEndOfTheRow) {
  EXPECT_EQ(2.0, RegionRadius(5, 2.0));
  EXPECT_EQ(1.0, RegionRadius(5, 1.0));
  EXPECT_EQ(1.5, RegionRadius(5, 2.5));
}

// The disc every candidate's slice holds: a half turn's is smallest at an end of
// the range, a full turn's at the point of the range nearest the middle of the row.
TEST(SharedRadius, SmallestRegionAmongTheCandidates) {
  struct Case {
    Turn turn;
    double first, last, radius;
  };
  const Case cases[] = {
      {Turn::kHalf, 3.0, 4.5, 3.0},  {Turn::kHalf, 1.0, 8.0, 1.0},  {Turn::kHalf, 4.5, 4.5, 4.5},
      {Turn::kFull, 3.0, 7.5, 4.5},  {Turn::kFull, 1.0, 3.0, 6.0},  {Turn::kFull, 6.0, 8.5, 6.0},
      {Turn::kFull, 4.5, 4.5, 4.5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.radius, SharedRadius(10, c.first, c.last, c.turn)) << c.first << " " << c.last;
}

TEST(ParabolaVertex, RecoversTheVertexOfAParabolaAndStaysWithinHalfAStep) {
  for (double x0 : {-0.4, 0.0, 0.3, 0.5}) {
    auto f = [&](double x) { return 2.0 + 3.0 * (x - x0) * (x - x0); };
    EXPECT_NEAR(x0, ParabolaVertex(f(-1), f(0), f(1)), 1e-12) << x0;
  }
  EXPECT_EQ(0.0, ParabolaVertex(1, 1, 1));           // flat: no vertex
  EXPECT_EQ(0.5, ParabolaVertex(5, 2, 1));           // never past half a step
}

Candidate At(double rc, double score) {
  Candidate c;
  c.rc = rc;
  c.score = score;
  return c;
}

TEST(BestCentre, LowestScoreMovedToTheParabolaVertexOnlyBetweenNeighbours) {
  const std::vector<Candidate> inside = {At(9, 5), At(10, 2), At(11, 3), At(12, 8)};
  EXPECT_DOUBLE_EQ(10 + 0.5 * (5.0 - 3.0) / (5 - 4 + 3), BestCentre(inside, 1.0));
  const std::vector<Candidate> at_end = {At(9, 1), At(10, 2), At(11, 3)};
  EXPECT_EQ(9.0, BestCentre(at_end, 1.0));
  const std::vector<Candidate> ties = {At(9, 3), At(10, 1), At(11, 1), At(12, 3)};
  EXPECT_DOUBLE_EQ(10.5, BestCentre(ties, 1.0));  // first of the equal lows, then the vertex
}

CentroidFit Fit(double centre, double spread = 0.001, double residual = 0.03) {
  CentroidFit fit;
  fit.centre = centre;
  fit.mass_spread = spread;
  fit.residual = residual;
  fit.views = 100;
  return fit;
}

TEST(ChooseCentre, EstimateOnlyWhereItIsTrustedAndTheScoresConfirmIt) {
  EXPECT_EQ(63.52, ChooseCentre(Fit(63.52), 63.3, 128));              // within half a channel
  EXPECT_EQ(63.3, ChooseCentre(Fit(64.9), 63.3, 128));                // too far: the scores win
  EXPECT_EQ(0.6, ChooseCentre(Fit(0.004), 0.6, 128));                 // 0.00 is no centre
  EXPECT_EQ(63.3, ChooseCentre(Fit(NAN), 63.3, 128));                 // no estimate
  EXPECT_EQ(63.3, ChooseCentre(Fit(63.52, 0.021), 63.3, 128));        // masses disagree
  EXPECT_EQ(63.3, ChooseCentre(Fit(63.52, 0.001, 0.51), 63.3, 128));  // centroids off the sinusoid
  EXPECT_EQ(63.52, ChooseCentre(Fit(63.52, 0.02, 0.5), 63.3, 128));   // the limits themselves pass
}

TEST(SinogramEstimate, ObjectLeavingTheRowIsNotTrusted) {
  // A bar longer than the row: its ends leave the row in most views.
  const std::vector<acq::Ellipse> bar = {acq::Ellipse{0, 0, 40, 3, 0, 0.05}};
  const auto s = Sinogram(bar, 64, 90, 31.5, 0.0);
  const CentroidFit fit = FitCentroids(Rows(s).data(), 64, 90);
  EXPECT_GT(fit.mass_spread, kMaxMassSpread);
  EXPECT_FALSE(EstimateTrusted(fit));
}

TEST(SinogramEstimate, ObjectInsideTheRowIsTrusted) {
  // Point samples of a hard edge still move the mass by a few tenths of a percent.
  const std::vector<acq::Ellipse> phantom = {acq::Ellipse{6, -4, 14, 8, 30, 0.02}};
  const auto s = Sinogram(phantom, 64, 90, 33.2, 0.3);
  const CentroidFit fit = FitCentroids(Rows(s).data(), 64, 90);
  EXPECT_LT(fit.mass_spread, 0.005);
  EXPECT_LT(fit.residual, 0.1);
  EXPECT_TRUE(EstimateTrusted(fit));
}

}  // namespace

namespace {

// A sample wider than the row on both sides: every view is cut at both ends.
TEST(MirrorFit, FindsTheAxisOfASampleWiderThanTheRowWhateverTheStartAngle) {
  const std::vector<acq::Ellipse> wide = {acq::Ellipse{5, 3, 90, 80, 10, 0.01}, acq::Ellipse{18, -11, 11, 7, 30, 0.05},
                                          acq::Ellipse{-25, 16, 7, 7, 0, -0.005}, acq::Ellipse{-5, -27, 4, 5, 0, 0.1}};
  for (double rc : {70.37, 63.5, 52.8}) {
    for (double t0_deg : {0.0, 37.0, 90.0}) {
      const auto s = Sinogram(wide, 128, 180, rc, t0_deg * M_PI / 180);
      const MirrorFit fit = FitMirror(Rows(s).data(), 128, 180);
      EXPECT_NEAR(rc, fit.centre, 0.1) << rc << " " << t0_deg;
      EXPECT_TRUE(MirrorUsable(fit)) << fit.depth << " " << fit.rival;
      EXPECT_FALSE(EstimateTrusted(FitCentroids(Rows(s).data(), 128, 180)));  // the ends are not empty
    }
  }
}

// The fine measure reads both ends through one smoothing that shifts exactly: views
// all equal to one smooth profile symmetric about rc (flat enough at its top for
// the running median to leave it alone) measure zero at rc and find rc, at every
// fraction of a channel. Cubic convolution, whose shift falls short by an amount
// that varies with the fraction, gave costs up to 1e-8 and centres up to 3e-4 off.
TEST(MirrorFit, FineMeasureShiftsExactlyAtEveryFraction) {
  const int n = 64, m = 8;
  for (int k = 0; k < 20; ++k) {
    const double rc = 30 + 0.05 * k;
    std::vector<std::vector<float>> views(m, std::vector<float>(n));
    for (auto& view : views)
      for (int s = 0; s < n; ++s) {
        const double u = (s - rc) / 16;
        view[s] = static_cast<float>(std::exp(-u * u * u * u));
      }
    const auto rows = Rows(views);
    EXPECT_LT(MirrorCost(rows.data(), n, m, rc), 1e-9) << rc;
    EXPECT_NEAR(rc, FitMirror(rows.data(), n, m).centre, 2e-5);
  }
}

// The fine measure changes continuously with the centre: no step where the centre
// passes a whole channel (the offsets summed used to change there, by 0.3 % of the
// measure near its minimum on this sample wider than the row).
TEST(MirrorFit, FineMeasureIsContinuousAcrossWholeChannels) {
  const double w = 128;
  const std::vector<acq::Ellipse> wide = {acq::Ellipse{4, 3, 77, 71, 10, 0.0125}, acq::Ellipse{19, -10, 12, 6, -30, 0.047},
                                          acq::Ellipse{-22, 13, 8, 8, 0, -0.0094}, acq::Ellipse{-4, -22, 3, 4, 0, 0.078}};
  const auto s = Sinogram(wide, static_cast<int>(w), 180, 70.6, 0.5);
  const auto rows = Rows(s);
  for (int k = 69; k <= 72; ++k) {
    const double below = MirrorCost(rows.data(), 128, 180, k - 1e-9), at = MirrorCost(rows.data(), 128, 180, k);
    EXPECT_NEAR(1.0, below / at, 1e-6) << k;
  }
}

TEST(MirrorFit, NothingToMeasureIsNotUsable) {
  const std::vector<std::vector<float>> zeros(40, std::vector<float>(64, 0.0f));
  EXPECT_FALSE(MirrorUsable(FitMirror(Rows(zeros).data(), 64, 40)));
  EXPECT_TRUE(std::isnan(FitMirror(Rows(zeros).data(), 64, 3).centre));  // fewer than 4 views
}

// Full turns: the axis anywhere from a tenth of the row from one end to a tenth from
// the other, fractional, odd and even view counts; the sample fills the disc the
// turn sees, so offset views are cut at the far end.
TEST(FullTurnMirror, FindsTheAxisAnywhereOnTheRowWithOddAndEvenViews) {
  for (double rc : {12.7, 30.25, 63.5, 64.1, 101.6, 114.37}) {
    for (int m : {180, 181, 240}) {
      const double r = std::max(rc, 127 - rc);
      const std::vector<acq::Ellipse> sample = {acq::Ellipse{0.04 * r, -0.03 * r, 0.85 * r, 0.7 * r, 20, 0.01},
                                                acq::Ellipse{0.3 * r, -0.1 * r, 0.2 * r, 0.12 * r, -30, 0.02},
                                                acq::Ellipse{-0.35 * r, 0.2 * r, 0.12 * r, 0.12 * r, 0, -0.006}};
      const auto s = Sinogram(sample, 128, m, rc, 0.3, 2 * M_PI);
      const MirrorFit fit = FitFullTurnMirror(Rows(s).data(), 128, m);
      EXPECT_NEAR(rc, fit.centre, 0.05) << rc << " " << m;
      EXPECT_TRUE(MirrorUsable(fit)) << rc << " " << m << " " << fit.depth << " " << fit.rival;
    }
  }
  const std::vector<std::vector<float>> zeros(40, std::vector<float>(64, 0.0f));
  EXPECT_TRUE(std::isnan(FitFullTurnMirror(Rows(zeros).data(), 64, 40).centre));
  EXPECT_TRUE(std::isnan(FitFullTurnMirror(Rows(zeros).data(), 64, 1).centre));  // no pair
}

MirrorFit Seam(double centre, double depth = 0.001, double rival = 20) {
  MirrorFit fit;
  fit.centre = centre;
  fit.depth = depth;
  fit.rival = rival;
  return fit;
}

TEST(ChooseLead, WhichEstimateLeadsAndWhenTheyDisagree) {
  struct Case {
    const char* name;
    CentroidFit centroid;
    MirrorFit seam;
    LeadKind kind;
    double start;
    bool disagree;
  };
  CentroidFit opaque = Fit(60.2, 0.1);  // masses disagree, ends empty: rays without photons
  CentroidFit wide = Fit(50.0);
  wide.edge = 0.2;  // the sample reaches the ends of the row
  const Case cases[] = {
      {"agree_mean", Fit(60.1), Seam(60.3), LeadKind::kBoth, 0.5 * (60.1 + 60.3), false},
      {"seam_corrects_tenths", Fit(60.1), Seam(60.5), LeadKind::kMirror, 60.5, false},
      {"conflict", Fit(60.1), Seam(62.0), LeadKind::kMirror, 62.0, true},
      {"wide_sample_seam_only", wide, Seam(61.3), LeadKind::kMirror, 61.3, false},
      {"shallow_seam_centroid", Fit(60.1), Seam(70, 0.2), LeadKind::kCentroid, 60.1, false},
      {"rival_seam_centroid", Fit(60.1), Seam(70, 0.001, 1.5), LeadKind::kCentroid, 60.1, false},
      {"opaque_scores_from_centroid", opaque, Seam(64), LeadKind::kScores, 60.2, false},
      {"nothing_scores_from_middle", Fit(NAN), Seam(NAN), LeadKind::kScores, 63.5, false},
      {"centroid_outside_row_middle", Fit(-16, 0.5), Seam(30, 0.5), LeadKind::kScores, 63.5, false},
  };
  for (const Case& c : cases) {
    const Lead lead = ChooseLead(c.centroid, c.seam, 128);
    EXPECT_EQ(c.kind, lead.kind) << c.name;
    EXPECT_EQ(c.start, lead.start) << c.name;
    EXPECT_EQ(c.disagree, lead.disagree) << c.name;
  }
}

// The rows of the estimates: up to kEstimateReach on each side of the slice, as
// many on both sides, inside the image.
TEST(EstimateRows, AsManyOnEachSideInsideTheImage) {
  struct Case {
    int slice, height, first, last;
  };
  const Case cases[] = {{0, 1, 0, 0}, {0, 100, 0, 0},  {1, 3, 0, 2},    {1, 2, 1, 1},
                        {5, 100, 3, 7}, {98, 100, 97, 99}, {99, 100, 99, 99}, {2, 5, 0, 4}};
  for (const Case& c : cases) {
    const EstimateRows rows = EstimateRowsOf(c.slice, c.height);
    EXPECT_EQ(c.first, rows.first) << c.slice << " of " << c.height;
    EXPECT_EQ(c.last, rows.last) << c.slice << " of " << c.height;
  }
}

TEST(ScoresClear, LowestInsideTheWalkAndRisingOnBothSides) {
  const std::vector<Candidate> clear = {At(9, 1.02), At(9.5, 1.01), At(10, 1.03)};
  EXPECT_TRUE(ScoresClear(clear));
  const std::vector<Candidate> at_end = {At(9, 1.0), At(9.5, 1.01), At(10, 1.03)};
  EXPECT_FALSE(ScoresClear(at_end));
  const std::vector<Candidate> flat = {At(9, 1.0), At(9.5, 1.0), At(10, 1.0)};
  EXPECT_FALSE(ScoresClear(flat));
  const std::vector<Candidate> noise = {At(9, 25.5), At(9.5, 24.4), At(10, 24.6)};  // a slice without sample
  EXPECT_FALSE(ScoresClear(noise));
}

}  // namespace

// The scan form's centre is its scores'; the estimate is named outside RC1 RC2, or
// inside them further than a quarter channel (or half a step) from that centre.
TEST(ScanNote, EstimateNamedOutsideTheRangeOrAwayFromTheScores) {
  EXPECT_EQ(ScanNote::kNone, ScanNoteFor(NAN, 50.0, 45, 55, 0.1));
  EXPECT_EQ(ScanNote::kOutside, ScanNoteFor(56.0, 50.0, 45, 55, 0.1));
  EXPECT_EQ(ScanNote::kNone, ScanNoteFor(50.2, 50.0, 45, 55, 0.1));
  EXPECT_EQ(ScanNote::kDiffers, ScanNoteFor(50.36, 50.0, 45, 55, 0.1));  // the tooth scan's 0.36
  EXPECT_EQ(ScanNote::kNone, ScanNoteFor(50.36, 50.0, 45, 55, 1.0));     // a coarse scan says less
}

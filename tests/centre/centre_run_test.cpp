// Whole runs of quelmo_centre on generated acquisitions: the accuracy of the
// automatic form on scans of known centre, the stack against the lines and against
// quelmo's slices, and every way a run is refused.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/least_budget.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

RunOptions CleanEnvironment() {
  RunOptions o;
  return o;
}

// Lines of standard output split into their two fields.
struct Line {
  std::string first, second;
};
std::vector<Line> Lines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    const auto tab = text.find('\t');
    lines.push_back(tab == std::string::npos ? Line{text, ""} : Line{text.substr(0, tab), text.substr(tab + 1)});
  }
  return lines;
}

// An object that fills most of the row but stays inside it for every view and
// centre of the table: an outer shell with denser and lighter insets, off the axis.
std::vector<acq::Ellipse> Phantom(int width) {
  const double w = width;
  return {acq::Ellipse{0.03 * w, 0.02 * w, 0.3 * w, 0.24 * w, 20, 0.01},
          acq::Ellipse{0.1 * w, -0.05 * w, 0.08 * w, 0.05 * w, -30, 0.02},
          acq::Ellipse{-0.12 * w, 0.08 * w, 0.05 * w, 0.05 * w, 0, -0.008},
          acq::Ellipse{-0.02 * w, -0.12 * w, 0.02 * w, 0.03 * w, 0, 0.03}};
}

struct KnownCentre {
  const char* name;
  int width, nviews;
  double rc_offset;  // from the row's middle, in widths
  double ra0_deg;
  double noise_sigma;  // counts; 0: none
  double i0_slope;     // drift of I0 per unit of time
  bool opaque_inclusion = false;  // a small object no photon crosses: the estimate is not trusted
  double tolerance = 0.1;         // channels
};

// Each row: a geometry a user meets; together they cover offsets up to 12% of the
// width on both sides, start angles 0 to 90 degrees, noise and a drifting I0.
const KnownCentre kKnownCentres[] = {
    {"middle", 128, 180, 0.0, 0, 0, 0},
    {"right_12pc_noisy_drift", 128, 180, 0.12, 0, 40, 10},
    {"left_12pc_noisy_drift", 128, 180, -0.12, 0, 40, 10},
    {"right_7pc_start_90", 128, 180, 0.07, 90, 0, 5},
    {"left_9pc_start_45_noisy", 128, 180, -0.09, 45, 40, 0},
    {"quarter_channel_start_30_noisy", 96, 120, 0.0026, 30, 60, 20},
    {"right_11pc_start_75_few_views", 100, 72, 0.11, 75, 40, 10},
    {"left_4pc_start_60_drift", 160, 200, -0.04, 60, 0, 20},
    // Rays through the inclusion arrive with no photon and are stored as 0: the
    // views' masses disagree, and the scores alone decide.
    {"opaque_inclusion_right_8pc_noisy", 128, 180, 0.08, 20, 40, 5, true, 0.25},
    {"opaque_inclusion_left_5pc", 112, 150, -0.05, 70, 0, 0, true, 0.25},
    // Wide enough that the scores are those of previews (every 2nd, every 4th row).
    {"opaque_inclusion_right_3pc_previews_512", 512, 360, 0.03, 80, 0, 5, true, 0.25},
    {"opaque_inclusion_right_5pc_previews_1024", 1024, 600, 0.05, 30, 0, 5, true, 0.25},
    {"opaque_inclusion_left_3pc_previews_1024", 1024, 720, -0.03, 60, 0, 0, true, 0.25},
};

class KnownCentres : public testing::TestWithParam<KnownCentre> {};

TEST_P(KnownCentres, AutomaticFormWithinAQuarterChannel) {
  const KnownCentre& c = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out";
  mkdir(dir.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  acq::Acquisition a = MakeScan(c.width, 3, c.nviews, (c.width - 1) / 2.0 + c.rc_offset * c.width, Phantom(c.width));
  a.ra0_deg = c.ra0_deg;
  if (c.opaque_inclusion) a.phantom.push_back(acq::Ellipse{-0.05 * c.width, -0.04 * c.width, 2.5, 2.5, 0, 5.0});
  a.i0_times = {0, c.nviews / 2.0, c.nviews + 1.0};
  a.i0_slope = c.i0_slope;
  a.noise_seed = c.noise_sigma > 0 ? 7 : 0;
  a.noise_sigma = c.noise_sigma;
  acq::WriteAcquisition(dir, a);

  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const std::vector<Line> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("centre", lines.back().first);
  const double found = std::strtod(lines.back().second.c_str(), nullptr);
  // Where the estimate decides, the errors observed are about 0.02 channel; the
  // scores alone are good to about 0.2.
  EXPECT_NEAR(a.rc, found, c.tolerance) << "true centre " << a.rc << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Centre, KnownCentres, testing::ValuesIn(kKnownCentres),
                         [](const testing::TestParamInfo<KnownCentre>& info) { return std::string(info.param.name); });

// Small clean scans (no noise, no stripes), the axis anywhere in the middle 80 % of
// the row and the sample inside the disc the half turn reconstructs about it: the
// automatic form within 0.1 channel whichever estimate leads.
struct CleanScan {
  const char* name;
  int width, nviews;
  double rc, ra0_deg;
};
const CleanScan kCleanScans[] = {
    {"w256_v180_rc140_3", 256, 180, 140.3, 0},        {"w128_v90_left_10pc", 128, 90, 12.737, 0},
    {"w128_v400_right_90pc", 128, 400, 114.263, 75}, {"w192_v180_30pc", 192, 180, 57.41, 20},
    {"w256_v90_15pc_start_135", 256, 90, 38.29, 135}, {"w256_v400_82pc", 256, 400, 209.18, 50},
    {"w384_v240_40pc", 384, 240, 153.07, 110},        {"w384_v120_65pc", 384, 120, 248.93, 160},
    {"w512_v180_12pc", 512, 180, 61.37, 30},          {"w512_v400_55pc", 512, 400, 281.06, 95},
    {"w512_v90_88pc", 512, 90, 449.61, 170},
};

class CleanScans : public testing::TestWithParam<CleanScan> {};

TEST_P(CleanScans, AutomaticFormWithinATenthOfAChannel) {
  const CleanScan& c = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out";
  mkdir(dir.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  const double disc = 2 * std::min(c.rc, c.width - 1 - c.rc);  // the widest sample the axis sees whole
  acq::Acquisition a = MakeScan(c.width, 3, c.nviews, c.rc, Phantom(static_cast<int>(std::min(disc, 1.0 * c.width))));
  a.ra0_deg = c.ra0_deg;
  acq::WriteAcquisition(dir, a);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const std::vector<Line> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("centre", lines.back().first);
  EXPECT_NEAR(c.rc, std::strtod(lines.back().second.c_str(), nullptr), 0.1) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Centre, CleanScans, testing::ValuesIn(kCleanScans),
                         [](const testing::TestParamInfo<CleanScan>& info) { return std::string(info.param.name); });

// Full turns, the axis centred or towards either edge of the row (to within 10% of
// it), fractional, with even and odd numbers of views: the sample fills the disc
// the turn sees, so every offset view sees only part of it.
struct FullTurnCentre {
  const char* name;
  int width, nviews;
  double rc;
  double noise_sigma;
};
const FullTurnCentre kFullTurnCentres[] = {
    {"centred", 96, 240, 47.5, 0},
    {"centred_fraction_noisy", 96, 181, 47.8, 20},
    {"right_30pc_noisy", 128, 360, 101.83, 20},
    {"left_35pc", 128, 300, 18.66, 0},
    {"right_edge_10pc_noisy", 128, 360, 115.37, 20},
    {"left_edge_10pc_odd_noisy", 128, 361, 12.59, 20},
    {"right_25pc_odd", 64, 181, 47.41, 0},
    {"left_20pc_noisy", 80, 200, 23.29, 10},
};

class FullTurnCentres : public testing::TestWithParam<FullTurnCentre> {};

TEST_P(FullTurnCentres, AutomaticFormWithinAQuarterChannel) {
  const FullTurnCentre& c = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out";
  mkdir(dir.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  const double r = std::max(c.rc, c.width - 1 - c.rc);
  acq::Acquisition a = MakeScan(c.width, 3, c.nviews, c.rc,
                                {acq::Ellipse{0.04 * r, -0.03 * r, 0.85 * r, 0.7 * r, 20, 0.01},
                                 acq::Ellipse{0.3 * r, -0.1 * r, 0.2 * r, 0.12 * r, -30, 0.02},
                                 acq::Ellipse{-0.35 * r, 0.2 * r, 0.12 * r, 0.12 * r, 0, -0.006},
                                 acq::Ellipse{-0.05 * r, -0.4 * r, 0.06 * r, 0.08 * r, 0, 0.03}});
  a.full_turn = true;
  a.ra0_deg = 10;
  a.noise_seed = c.noise_sigma > 0 ? 11 : 0;
  a.noise_sigma = c.noise_sigma;
  acq::WriteAcquisition(dir, a);

  RunOptions full;
  full.env = {{"QUELMO_TURN", "full"}};
  const RunResult run = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, full);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  const std::vector<Line> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("centre", lines.back().first);
  const double found = std::strtod(lines.back().second.c_str(), nullptr);
  EXPECT_NEAR(c.rc, found, 0.25) << run.out;
  // Measured error, for the record of the accuracy.
  std::printf("full turn %s: rc %.2f found %.2f error %+.3f\n", c.name, c.rc, found, found - c.rc);
}

INSTANTIATE_TEST_SUITE_P(Centre, FullTurnCentres, testing::ValuesIn(kFullTurnCentres),
                         [](const testing::TestParamInfo<FullTurnCentre>& info) { return std::string(info.param.name); });

class Runs : public testing::Test {
 protected:
  void SetUp() override {
    dir = tmp / "acq";
    out = tmp / "out";
    mkdir(dir.c_str(), 0755);
    mkdir(out.c_str(), 0755);
  }
  acq::Acquisition Small(int width = 48, int nviews = 60) {
    acq::Acquisition a = MakeScan(width, 3, nviews, 25.3, Phantom(width));
    a.ra0_deg = 20;
    a.noise_seed = 3;
    a.noise_sigma = 30;
    return a;
  }
  TempDir tmp;
  std::string dir, out;
};

// Every page matches its line and is the slice quelmo writes for that centre with
// Dr = 1 and RA0 = 0, bit for bit. A full turn's page is W x W, W = n + 2 ceil(|RC -
// (n-1)/2|), n being `width`.
void ExpectPagesMatchLinesAndQuelmo(const std::string& dir, const std::string& out, const std::string& stdout_text,
                                    const std::string& quelmo_out, int width,
                                    const RunOptions& options = CleanEnvironment(), bool full_turn = false) {
  const std::vector<Line> lines = Lines(stdout_text);
  ASSERT_GE(lines.size(), 2u);
  std::string problems;
  const std::vector<TiffView> pages = ReadStackWithLibtiff(out + "/centres.tif", &problems);
  EXPECT_EQ("", problems);
  ASSERT_EQ(lines.size() - 1, pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(lines[i].first);
    if (i > 0) {
      EXPECT_LT(std::strtod(lines[i - 1].first.c_str(), nullptr), std::strtod(lines[i].first.c_str(), nullptr));
    }
    EXPECT_EQ("RC=" + lines[i].first + "\tscore=" + lines[i].second, pages[i].description.value_or("none"));
    const double rc = std::strtod(lines[i].first.c_str(), nullptr);
    const int edge = full_turn ? width + 2 * static_cast<int>(std::ceil(std::fabs(rc - (width - 1) / 2.0))) : width;
    EXPECT_EQ(static_cast<std::uint32_t>(edge), pages[i].width);
    EXPECT_EQ(static_cast<std::uint32_t>(edge), pages[i].length);
    fs::remove_all(quelmo_out);
    fs::create_directory(quelmo_out);
    const RunResult q =
        RunProgram(ProgramPath("quelmo"), {dir, "1", lines[i].first, "1", "1", "0", quelmo_out}, options);
    ASSERT_EQ(0, q.status) << q.err;
    const TiffView slice = ReadWithLibtiff(quelmo_out + "/1.tif");
    ASSERT_EQ(slice.samples.size(), pages[i].samples.size());
    EXPECT_EQ(0, std::memcmp(slice.samples.data(), pages[i].samples.data(), slice.samples.size() * sizeof(float)));
    EXPECT_EQ(slice.smin, pages[i].smin);
    EXPECT_EQ(slice.smax, pages[i].smax);
  }
}

TEST_F(Runs, ScanFormLinesAndPagesMatchCandidateForCandidate) {
  acq::WriteAcquisition(dir, Small());
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", "24.1", "26.3", "0.3", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<Line> lines = Lines(r.out);
  // 24.1 + 7 * 0.3 = 26.2 is the last not above 26.3; printed as typed, not 24.400000000000002.
  const char* const expected[] = {"24.1", "24.4", "24.7", "25", "25.3", "25.6", "25.9", "26.2", "centre"};
  ASSERT_EQ(std::size(expected), lines.size()) << r.out;
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(expected[i], lines[i].first);
  EXPECT_NEAR(25.3, std::strtod(lines.back().second.c_str(), nullptr), 0.25);
  ExpectPagesMatchLinesAndQuelmo(dir, out, r.out, tmp / "quelmo", 48);
  // Nothing but the stack is left in the output directory.
  int files = 0;
  for (const auto& e : fs::directory_iterator(out)) files += e.path().filename() == "centres.tif" ? 1 : 100;
  EXPECT_EQ(1, files);
}

// A full turn's candidates are quelmo's full-turn slices, each of its own size:
// the range crosses centres of different W and the pages keep their order.
TEST_F(Runs, FullTurnScanFormPagesAreQuelmosSlicesOfTheirOwnSize) {
  acq::Acquisition a = Small(40, 96);
  a.rc = 29.4;
  a.full_turn = true;
  acq::WriteAcquisition(dir, a);
  RunOptions full;
  full.env = {{"QUELMO_TURN", "full"}, {"CBP_THREADS", "3"}};
  const RunResult r =
      RunProgram(ProgramPath("quelmo_centre"), {dir, "1", "28.8", "29.9", "0.55", out}, full);
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(4u, Lines(r.out).size()) << r.out;
  // The overlap estimate, inside the range, is the centre.
  EXPECT_NEAR(29.4, std::strtod(Lines(r.out).back().second.c_str(), nullptr), 0.05) << r.out;
  ExpectPagesMatchLinesAndQuelmo(dir, out, r.out, tmp / "quelmo", 40, full, true);
}

TEST_F(Runs, AutomaticFormLinesAndPagesMatchAndTheRunRepeats) {
  acq::WriteAcquisition(dir, Small());
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  ExpectPagesMatchLinesAndQuelmo(dir, out, r.out, tmp / "quelmo", 48);
  const std::string stack = ReadWholeFile(out + "/centres.tif");
  const RunResult again = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
  EXPECT_EQ(r.out, again.out);
  EXPECT_EQ(stack, ReadWholeFile(out + "/centres.tif"));
}

// QUELMO_CORES, QUELMO_MEMORY and QUELMO_PROGRESS shape the work, never the result:
// the lines and the stack are those of a run without them (CBP_THREADS fixed).
TEST_F(Runs, CoresMemoryAndProgressLeaveTheResultAlone) {
  acq::WriteAcquisition(dir, Small());
  RunOptions plain = CleanEnvironment();
  plain.env["CBP_THREADS"] = "3";
  const RunResult want = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", "24.5", "26", "0.5", out}, plain);
  ASSERT_EQ(0, want.status) << want.err;
  const std::string stack = ReadWholeFile(out + "/centres.tif");
  const std::map<std::string, std::string> variants[] = {
      {{"QUELMO_CORES", "1"}},
      {{"QUELMO_CORES", "2"}, {"QUELMO_MEMORY", "64M"}},
      {{"QUELMO_PROGRESS", "1"}},
  };
  for (const auto& variant : variants) {
    RunOptions options = plain;
    for (const auto& [name, value] : variant) options.env[name] = value;
    fs::remove(out + "/centres.tif");
    const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", "24.5", "26", "0.5", out}, options);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(want.out, r.out) << variant.begin()->first;
    EXPECT_EQ(stack, ReadWholeFile(out + "/centres.tif")) << variant.begin()->first;
  }
}

// The search holds the rows of its estimates (up to two on each side of the slice)
// in one block: the least budget of a run at the first row, whose estimates take that
// row alone, ends a run at a middle row with "memory allocation error." and no stack.
TEST_F(Runs, BudgetMustHoldTheRowsOfTheEstimates) {
  acq::WriteAcquisition(dir, MakeScan(1024, 5, 600, 520.3, {acq::Ellipse{0, 0, 300, 250, 0, 0.003}}));
  const auto run_at = [&](int slice, std::uint64_t budget) {
    RunOptions options = CleanEnvironment();
    options.env["QUELMO_MEMORY"] = std::to_string(budget);
    return RunProgram(ProgramPath("quelmo_centre"), {dir, std::to_string(slice), out}, options);
  };
  const std::uint64_t least =
      LeastBudget([&](std::uint64_t budget) { return run_at(0, budget).status == 0; }, 1u << 20, 1ull << 31, 1u << 20);
  fs::remove(out + "/centres.tif");
  // Four more rows of 600 views of 1024 floats and their mean: about 12 MB.
  const RunResult r = run_at(2, least + kRunToRunMargin);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("memory allocation error.\n", r.err);
  EXPECT_TRUE(fs::is_empty(out)) << "a failed run leaves nothing";
}

// The automatic form reconstructs in full the centre's slice alone where it is
// sure, whoever decides the centre (the estimates, or the scores of previews); where
// it is unsure, also the five candidates of the half-channel grid around it, to
// look at. Every page is its line's and quelmo's slice at that centre.
TEST_F(Runs, AutomaticFormPagesTheCentreAndWhenUnsureTheGridAroundIt) {
  enum class Scan { kEstimates, kOpaque, kNoise };
  for (const Scan scan : {Scan::kEstimates, Scan::kOpaque, Scan::kNoise}) {
    SCOPED_TRACE(static_cast<int>(scan));
    acq::Acquisition a = Small();
    if (scan == Scan::kOpaque) a.phantom.push_back(acq::Ellipse{-3, -2, 2, 2, 0, 6.0});  // the scores decide
    if (scan == Scan::kNoise) a.phantom.clear();  // no structure: unsure
    acq::WriteAcquisition(dir, a);
    const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<Line> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    const double centre = std::strtod(lines.back().second.c_str(), nullptr);
    const bool has_centre_page = std::any_of(lines.begin(), lines.end() - 1, [&](const Line& l) {
      return std::strtod(l.first.c_str(), nullptr) == centre;
    });
    EXPECT_TRUE(has_centre_page) << r.out;
    if (scan == Scan::kNoise) {
      EXPECT_EQ(0u, r.err.find("unsure of the centre: ")) << r.err;
      EXPECT_GE(lines.size() - 1, 5u) << r.out;
      EXPECT_LE(lines.size() - 1, 6u) << r.out;
    } else {
      EXPECT_EQ("", r.err);
      EXPECT_EQ(2u, lines.size()) << r.out;
      EXPECT_NEAR(25.3, centre, scan == Scan::kOpaque ? 0.25 : 0.1) << r.out;
    }
    ExpectPagesMatchLinesAndQuelmo(dir, out, r.out, tmp / "quelmo", 48);
  }
}

TEST_F(Runs, AutomaticFormFindsTheAxisWhenTheCentroidEstimateIsOff) {
  // An object wider than the row in some views: the centroids no longer follow a
  // sinusoid about the axis and the centroid estimate is off; the seam of the half
  // turn, which assumes nothing of the sample, leads the candidates to the centre.
  acq::Acquisition a = Small(64, 90);
  a.rc = 30.4;
  a.noise_seed = 0;
  a.phantom = {acq::Ellipse{0, 0, 14, 12, 0, 0.01}, acq::Ellipse{24, 2, 22, 6, 10, 0.05},
               acq::Ellipse{-3, -4, 3, 3, 0, 0.04}};
  acq::WriteAcquisition(dir, a);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const std::vector<Line> lines = Lines(r.out);
  EXPECT_NEAR(30.4, std::strtod(lines.back().second.c_str(), nullptr), 0.25) << r.out;
}

// A failure once the stack has been started leaves neither the stack nor its
// temporary file.
TEST_F(Runs, FailedRunLeavesNoStack) {
  const acq::WrittenAcquisition w = acq::WriteAcquisition(dir, Small());
  acq::HiPicHeader header;
  header.width = 48;
  header.height = 3;
  acq::WriteHiPic(dir + "/" + w.view_files[5], header, acq::ViewPixels(Small(), 5), 64);  // pixels cut off
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(dir + "/" + w.view_files[5] + " : data read error.\n", r.err);
  EXPECT_TRUE(fs::is_empty(out));
}

// The centre line is a centre quelmo accepts for that acquisition, also when the
// best candidate lies within half a hundredth of a row end.
TEST_F(Runs, PrintedCentreIsOneQuelmoAccepts) {
  acq::Acquisition a = Small(16, 24);
  a.rc = 7.5;
  acq::WriteAcquisition(dir, a);
  for (const auto& [rc, centre] : {std::pair{"14.999999", "14.99"}, {"0.000001", "0.01"}, {"0.004", "0.01"}}) {
    SCOPED_TRACE(rc);
    const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", rc, rc, "1", out}, CleanEnvironment());
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<Line> lines = Lines(r.out);
    ASSERT_EQ(2u, lines.size()) << r.out;
    EXPECT_EQ(centre, lines.back().second);
    const std::string slices = tmp / "slices";
    fs::create_directory(slices);
    const RunResult q =
        RunProgram(ProgramPath("quelmo"), {dir, "1", lines.back().second, "1", "1", "0", slices}, CleanEnvironment());
    EXPECT_EQ(0, q.status) << q.err;
  }
}

// In the scan form the user chose the candidates: the centre stays among them, and
// a trusted sinogram estimate outside them is said on standard error.
TEST_F(Runs, ScanFormCentreStaysWithinItsRange) {
  acq::WriteAcquisition(dir, Small());  // centre 25.3
  const std::string note_end = " lies outside RC1 RC2: centre from the scores.\n";
  struct Case {
    std::vector<std::string> range;
    double lo, hi;
    bool outside;
  };
  const Case cases[] = {
      {{"20", "20", "100"}, 20, 20, true},
      {{"22", "23.5", "0.5"}, 22, 23.5, true},
      {{"25", "26", "0.5"}, 25, 26, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range[0] + " " + c.range[1]);
    std::vector<std::string> args{dir, "1"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    args.push_back(out);
    const RunResult r = RunProgram(ProgramPath("quelmo_centre"), args, CleanEnvironment());
    ASSERT_EQ(0, r.status) << r.err;
    if (c.outside) {
      // "sinogram estimate 25.xx lies outside ...", the estimate to two decimals.
      EXPECT_EQ(0u, r.err.find("sinogram estimate 25.")) << r.err;
      ASSERT_GE(r.err.size(), note_end.size());
      EXPECT_EQ(note_end, r.err.substr(r.err.size() - note_end.size())) << r.err;
      EXPECT_EQ(std::string("sinogram estimate 25.xx").size() + note_end.size(), r.err.size()) << r.err;
    } else {
      EXPECT_EQ("", r.err);
    }
    const double centre = std::strtod(Lines(r.out).back().second.c_str(), nullptr);
    EXPECT_LE(c.lo, centre);
    EXPECT_GE(c.hi, centre);
  }
}

// The scan form's centre is the vertex of the parabola through its lowest score
// and its neighbours, whatever a trusted centroid fit says: stripes that the flat
// field does not correct move the centroids by tenths of a channel while the
// scores stay at the axis. The seam estimate, which leads, agrees: nothing is said.
TEST_F(Runs, ScanFormCentreIsTheMinimumOfItsOwnScores) {
  acq::Acquisition a = MakeScan(128, 3, 180, 66.23, Phantom(128));
  for (const auto& [channel, gain] : {std::pair{40, 1.03}, {52, 0.97}, {58, 1.04}, {71, 0.96}, {90, 1.035}})
    a.stripes.push_back({channel, gain});
  acq::WriteAcquisition(dir, a);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", "65", "67.5", "0.1", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const std::vector<Line> lines = Lines(r.out);
  ASSERT_EQ(27u, lines.size()) << r.out;
  std::size_t best = 0;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    if (std::strtod(lines[i].second.c_str(), nullptr) < std::strtod(lines[best].second.c_str(), nullptr)) best = i;
  ASSERT_TRUE(best > 0 && best + 2 < lines.size()) << r.out;
  const double before = std::strtod(lines[best - 1].second.c_str(), nullptr),
               at = std::strtod(lines[best].second.c_str(), nullptr),
               after = std::strtod(lines[best + 1].second.c_str(), nullptr);
  const double vertex = std::strtod(lines[best].first.c_str(), nullptr) + 0.1 * (before - after) / (2 * (before - 2 * at + after));
  const double centre = std::strtod(lines.back().second.c_str(), nullptr);
  EXPECT_NEAR(vertex, centre, 0.0051) << r.out;
  EXPECT_NEAR(a.rc, centre, 0.1) << r.out;
}

// Ring removal is the step quelmo's slices take: with QUELMO_RINGS each page is
// quelmo's slice with the same setting, bit for bit, in every form.
TEST_F(Runs, RingRemovalAsQuelmoTakesIt) {
  acq::Acquisition a = Small();
  a.stripes = {{14, 1.05}, {22, 0.95}, {31, 1.04}};
  acq::WriteAcquisition(dir, a);
  RunOptions rings = CleanEnvironment();
  rings.env["QUELMO_RINGS"] = "sort:5";
  const RunResult scan = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", "24.5", "26", "0.5", out}, rings);
  ASSERT_EQ(0, scan.status) << scan.err;
  ExpectPagesMatchLinesAndQuelmo(dir, out, scan.out, tmp / "quelmo", 48, rings);
  const RunResult plain = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", "24.5", "26", "0.5", out}, CleanEnvironment());
  EXPECT_NE(plain.out, scan.out);  // the stripes were there to remove
  const RunResult automatic = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, rings);
  ASSERT_EQ(0, automatic.status) << automatic.err;
  ExpectPagesMatchLinesAndQuelmo(dir, out, automatic.out, tmp / "quelmo", 48, rings);
}

// The rows form: a row without a usable estimate (nothing in it) is given the
// middle of the row, named, and left out of the line; and c0, the line at slice 0,
// is printed as a centre quelmo accepts even where the line leaves the row there.
TEST_F(Runs, RowsFormUnsureRowAndCentreAtSliceZero) {
  acq::Acquisition a = MakeScan(64, 40, 120, -5.0, {acq::Ellipse{1, 2, 7, 6, 20, 0.02, 0, 37},
                                                    acq::Ellipse{-2, -1, 2, 3, 0, 0.05, 0, 37}});
  a.rc_slope = 0.5;  // rows 30 .. 38 about 10 .. 14
  acq::WriteAcquisition(dir, a);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "30", "38", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<Line> lines = Lines(r.out);
  ASSERT_EQ(7u, lines.size()) << r.out;
  EXPECT_EQ("38", lines[4].first);
  EXPECT_EQ(0u, lines[4].second.find("31.50\t")) << r.out;  // the middle of the row
  EXPECT_EQ(0u, r.err.find("unsure of the centre of slice 38 (and 0 more)")) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_NEAR(0.5, std::strtod(lines[5].second.c_str(), nullptr), 0.02) << r.out;  // rows near the row's end
  ASSERT_EQ("centre", lines[6].first);
  const double c0 = std::strtod(lines[6].second.c_str(), nullptr);
  EXPECT_GT(c0, 0) << r.out;
  RunOptions slope = CleanEnvironment();
  slope.env["QUELMO_CENTRE_SLOPE"] = lines[5].second;
  mkdir((tmp / "q").c_str(), 0755);
  const RunResult q = RunProgram(ProgramPath("quelmo"), {dir, "1", lines[6].second, "30", "37", "0", tmp / "q"}, slope);
  EXPECT_EQ(0, q.status) << q.err;
}

// A wide automatic run writes its stack whole, each page at its size: room for
// the pages an unsure run would add is not counted against it.
TEST_F(Runs, WideAutomaticFormWritesItsStack) {
  acq::WriteAcquisition(dir, MakeScan(5983, 1, 4, 2990.6,
                                      {acq::Ellipse{0, 0, 1200, 900, 0, 0.0002},
                                       acq::Ellipse{300, -200, 200, 150, 0, 0.0005}}));
  RunOptions options = CleanEnvironment();
  options.time_limit = std::chrono::milliseconds(300000);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "0", out}, options);
  ASSERT_EQ(0, r.status) << r.err;
  const std::uint64_t pages = Lines(r.out).size() - 1, page = std::uint64_t{4} * 5983 * 5983;
  const std::uint64_t size = fs::file_size(out + "/centres.tif");
  EXPECT_GE(size, pages * page) << r.out;
  EXPECT_LT(size, pages * (page + 4096)) << r.out;
}

// A run stopped while the stack is being written ends with the signal's status
// and leaves either no stack and no temporary file, or (finished first) the whole
// stack.
TEST_F(Runs, StoppedRunLeavesNoPartialStack) {
  acq::WriteAcquisition(dir, Small(256, 180));
  for (const auto& [signal, delay] : {std::pair{SIGTERM, 30000}, std::pair{SIGINT, 60000}}) {
    fs::remove_all(out);
    mkdir(out.c_str(), 0755);
    RunOptions options = CleanEnvironment();
    options.stop_signal = signal;
    options.stop_delay = std::chrono::microseconds(delay);
    const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", "120", "135", "0.5", out}, options);
    if (r.status == 0) {
      EXPECT_EQ(std::vector<fs::path>{fs::path(out) / "centres.tif"},
                std::vector<fs::path>(fs::directory_iterator(out), fs::directory_iterator()));
      continue;
    }
    EXPECT_EQ(signal, r.signal) << r.err;
    EXPECT_TRUE(fs::is_empty(out));
  }
}

struct BadRun {
  const char* name;
  std::function<void(acq::Acquisition&, RunOptions&)> prepare;
  std::vector<std::string> middle;  // words between the directory and the output directory
  std::string err;                  // "DIR" and "OUT" stand for the two directories
};

void PrintTo(const BadRun& run, std::ostream* os) { *os << run.name; }

const std::string kUsage = "usage : quelmo_centre HiPic/ {slice {RC1 RC2 step} | first last} TG/\n";
const std::string kBadCentre = "bad rotation center (used as origin of detector array).\n";
const auto kKeep = [](acq::Acquisition&, RunOptions&) {};

// Small acquisition: 8 x 4 pixels, 3 views.
const BadRun kBadRuns[] = {
    {"two_words", kKeep, {}, kUsage.substr(0)},
    {"five_words", kKeep, {"1", "3", "4"}, kUsage},
    // The rows form: at least three slices, all image rows.
    {"rows_two_slices", kKeep, {"1", "2"}, "bad slice range: the rows form needs at least three rows.\n"},
    {"rows_first_negative", kKeep, {"-1", "3"}, "bad slice range.\n"},
    {"rows_last_past_last_row", kKeep, {"0", "4"}, "bad slice range.\n"},
    {"rows_reversed", kKeep, {"3", "0"}, "bad slice range.\n"},
    // The line through the rows' centres is measured on half turns only.
    {"rows_full_turn", [](acq::Acquisition&, RunOptions& o) { o.env["QUELMO_TURN"] = "full"; }, {"0", "3"},
     "bad QUELMO_TURN.\n"},
    {"seven_words", kKeep, {"1", "3", "4", "0.5", "x"}, kUsage},
    // The acquisition, as quelmo reports it.
    {"no_log", [](acq::Acquisition& a, RunOptions&) { a.log_name = ""; }, {"1"}, "DIR/output.log : file not found.\n"},
    {"one_view", [](acq::Acquisition& a, RunOptions&) { a.nviews = 1; }, {"1"}, "too few views.\n"},
    {"CBP_THREADS_zero", [](acq::Acquisition&, RunOptions& o) { o.env["CBP_THREADS"] = "0"; }, {"1"},
     "bad number of CBP_THREADS.\n"},
    // The settings quelmo reads, with its messages.
#define SETTING(variable, value, message) \
  {#variable "_" value, [](acq::Acquisition&, RunOptions& o) { o.env[#variable] = value; }, {"1"}, message}
    SETTING(QUELMO_CORES, "0", "bad number of QUELMO_CORES.\n"),
    SETTING(QUELMO_CORES, "1025", "bad number of QUELMO_CORES.\n"),
    SETTING(QUELMO_CORES, "abc", "bad number of QUELMO_CORES.\n"),
    SETTING(QUELMO_MEMORY, "0", "bad QUELMO_MEMORY.\n"),
    SETTING(QUELMO_MEMORY, "12X", "bad QUELMO_MEMORY.\n"),
    SETTING(QUELMO_MEMORY, "99999999999999999999G", "bad QUELMO_MEMORY.\n"),
    SETTING(QUELMO_MEMORY, "1", "memory allocation error.\n"),  // not even the one row fits
    SETTING(QUELMO_PROGRESS, "2", "bad QUELMO_PROGRESS.\n"),
    SETTING(QUELMO_PROGRESS, "yes", "bad QUELMO_PROGRESS.\n"),
    SETTING(QUELMO_ISA, "sse2", "bad QUELMO_ISA.\n"),
    SETTING(QUELMO_CENTRE_SLOPE, "1x", "bad QUELMO_CENTRE_SLOPE.\n"),
    SETTING(QUELMO_TURN, "Half", "bad QUELMO_TURN.\n"),
    SETTING(QUELMO_RINGS, "sort4", "bad QUELMO_RINGS.\n"),
#undef SETTING
    // The slice: an image row.
    {"slice_negative", kKeep, {"-1"}, "bad slice range.\n"},
    {"slice_past_last_row", kKeep, {"4"}, "bad slice range.\n"},
    {"slice_too_large_for_int", kKeep, {"4294967297"}, "bad slice range.\n"},
    // Candidates, in the order they are checked.
    {"RC1_zero", kKeep, {"1", "0", "4", "0.5"}, kBadCentre},
    {"RC2_last_pixel", kKeep, {"1", "3", "7", "0.5"}, kBadCentre},
    {"RC2_text", kKeep, {"1", "3", "abc", "0.5"}, kBadCentre},
    {"RC1_nan", kKeep, {"1", "nan", "4", "0.5"}, kBadCentre},
    {"RC1_above_RC2", kKeep, {"1", "4", "3", "0.5"}, kBadCentre},
    {"step_zero", kKeep, {"1", "3", "4", "0"}, kBadCentre},
    {"step_negative", kKeep, {"1", "3", "4", "-0.5"}, kBadCentre},
    {"step_text", kKeep, {"1", "3", "4", "abc"}, kBadCentre},
    {"step_nan", kKeep, {"1", "3", "4", "nan"}, kBadCentre},
    {"candidate_printed_as_zero", kKeep, {"1", "0.0000001", "4", "1"}, kBadCentre},
    {"too_many_candidates", kKeep, {"1", "1", "6", "0.004995"}, "too many rotation center candidates.\n"},
    {"far_too_many_candidates", kKeep, {"1", "1", "6", "0.000001"}, "too many rotation center candidates.\n"},
    {"step_below_printed_precision", kKeep, {"1", "3", "3.0001", "1e-7"}, kBadCentre},
    {"step_far_below_printed_precision", kKeep, {"1", "1", "6", "1e-300"}, kBadCentre},
    {"step_repeating_a_printed_candidate", kKeep, {"1", "3", "3.00001", "0.0000006"}, kBadCentre},
    // The stack's pages of the scan form would pass 4 GiB: refused before the views are read.
    {"scan_stack_past_4GiB", [](acq::Acquisition& a, RunOptions&) { a.width = 5983; a.height = 1; a.rc = 2990; },
     {"0", "2000", "2030", "1"}, "OUT/centres.tif : file not stored.\n"},
    // A full turn's pages are W x W: 31 pages of 3100 x 3100 fit, of W = 6000 they do not.
    {"full_turn_scan_stack_past_4GiB",
     [](acq::Acquisition& a, RunOptions& o) {
       a.width = 3100;
       a.height = 1;
       a.rc = 100;
       o.env["QUELMO_TURN"] = "full";
     },
     {"0", "100", "130", "1"}, "OUT/centres.tif : file not stored.\n"},
    {"automatic_width_1", [](acq::Acquisition& a, RunOptions&) { a.width = 1; a.rc = 0; }, {"1"}, kBadCentre},
    // The output directory.
    {"output_directory_missing", [](acq::Acquisition&, RunOptions& o) { o.stdin_text = "missing"; }, {"1"},
     "OUT/missing/centres.tif : file not stored.\n"},
    {"output_directory_too_long", [](acq::Acquisition&, RunOptions& o) { o.stdin_text = std::string(2040, 'o'); },
     {"1"}, "too long output directory name.\n"},
};

std::string Substitute(std::string text, const std::string& dir, const std::string& out) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"DIR", dir}, {"OUT", out}})
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

class BadRuns : public testing::TestWithParam<BadRun> {};

TEST_P(BadRuns, EndWithExactMessageAndNoStack) {
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out";
  mkdir(dir.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  acq::Acquisition a = MakeScan(8, 4, 3, 3.5, {acq::Ellipse{0, 0, 2, 1.5, 0, 0.05}});
  RunOptions options = CleanEnvironment();
  GetParam().prepare(a, options);
  acq::WriteAcquisition(dir, a);
  // The output directory named in the arguments: a sub-folder when the case asks
  // for one (through stdin_text, which the program never reads).
  std::string target = out;
  if (options.stdin_text) {
    target = out + "/" + *options.stdin_text;
    options.stdin_text.reset();
  }
  std::vector<std::string> args{dir};
  args.insert(args.end(), GetParam().middle.begin(), GetParam().middle.end());
  args.push_back(target);
  if (GetParam().middle.empty()) args = {dir};  // the shortest word count
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), args, options);
  EXPECT_EQ(Substitute(GetParam().err, dir, out), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_TRUE(fs::is_empty(out));
}

INSTANTIATE_TEST_SUITE_P(Centre, BadRuns, testing::ValuesIn(kBadRuns),
                         [](const testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

}  // namespace

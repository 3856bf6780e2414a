// The automatic form of quelmo_centre on scans as real ones are: samples wider than
// the row on one or both sides, stripe and dead channels, zingers, low dose, start
// angles from 0 to 90 degrees, and all of them together; the warning on standard
// error exactly where the finder is unsure; the rows form on a tilted axis.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "centre/rows_fit.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

RunOptions CleanEnvironment() {
  RunOptions o;
  for (const char* v : {"RHP_O", "RHP_D", "RHP_Q", "CBP_THREADS"}) o.env[v] = std::nullopt;
  return o;
}

// A sample `scale` times the row's width across (1: it just fits), its middle
// `shift` widths off the axis: a shell of modest attenuation per channel (a long
// ray keeps its photons) and inner details of several sizes and densities, some of
// them off the axis, spread over the whole sample so that the row always sees
// structure.
std::vector<acq::Ellipse> WideSample(int width, double scale, double shift) {
  const double w = width, d = 1.0 / w;  // density per pixel: total attenuation stays near 2
  const double x = shift * w;
  return {acq::Ellipse{x, 0.02 * w, 0.5 * scale * w, 0.46 * scale * w, 10, 1.6 * d},
          acq::Ellipse{x + 0.12 * w, -0.08 * w, 0.09 * w, 0.05 * w, -30, 6 * d},
          acq::Ellipse{x - 0.2 * w, 0.1 * w, 0.06 * w, 0.06 * w, 0, -1.2 * d},
          acq::Ellipse{x - 0.03 * w, -0.17 * w, 0.02 * w, 0.035 * w, 0, 10 * d},
          acq::Ellipse{x + 0.3 * scale * w, 0.12 * w, 0.07 * w, 0.03 * w, 45, 5 * d},
          acq::Ellipse{x - 0.33 * scale * w, -0.1 * w, 0.05 * w, 0.04 * w, 0, 7 * d},
          acq::Ellipse{x + 0.05 * w, 0.25 * w, 0.03 * w, 0.03 * w, 0, 8 * d}};
}

struct HardScan {
  const char* name;
  int width, nviews;
  double scale;        // sample width over row width
  double shift;        // sample middle off the axis, widths
  double rc_offset;    // axis off the row's middle, widths
  double ra0_deg;
  int stripes = 0;     // channels with their gain off by up to 4%
  int dead = 0;        // channels at the dark level
  double zingers = 0;  // fraction of pixels saturated
  double i0 = 20000;   // counts above dark
};

// Each row: a kind of scan met at beamlines. The noise is that of the counts
// (about their square root at I0).
const HardScan kHardScans[] = {
    {"wider_30pc_512", 512, 360, 1.3, 0.0, 0.03, 0},
    {"wider_20pc_start_90_stripes_zingers_1024", 1024, 600, 1.2, 0.0, 0.04, 90, 12, 0, 0.001},
    {"wider_20pc_start_90_1024", 1024, 600, 1.2, 0.0, 0.04, 90},
    {"fitting_start_90_stripes_zingers_1024", 1024, 600, 0.8, 0.0, 0.04, 90, 12, 0, 0.001},
    {"stripes_30_dead_2_1024", 1024, 600, 0.8, 0.0, -0.02, 0, 30, 2},
    {"zingers_768", 768, 450, 0.8, 0.0, 0.05, 20, 0, 0, 0.001},
    {"low_dose_stripes_512", 512, 360, 0.8, 0.0, -0.04, 45, 10, 0, 0, 2000},
    {"wider_one_side_right_30pc", 512, 360, 1.3, 0.15, -0.03, 60},
    {"wider_one_side_left_20pc", 512, 360, 1.2, -0.1, 0.02, 30},
    {"wider_both_sides_start_45", 512, 360, 1.3, 0.0, -0.05, 45},
    {"wider_start_75_low_dose", 512, 360, 1.25, 0.05, 0.06, 75, 0, 0, 0, 3000},
    {"all_together_1024", 1024, 600, 1.3, 0.05, -0.04, 90, 30, 2, 0.001, 2000},
};

acq::Acquisition Build(const HardScan& c) {
  // Five rows: the automatic form's estimates take slice 2 and two rows on each
  // side, as on any slice of a real scan away from its ends.
  acq::Acquisition a = MakeScan(c.width, 5, c.nviews,
                                (c.width - 1) / 2.0 + c.rc_offset * c.width + 0.137,  // off the half-channel grid
                                WideSample(c.width, c.scale, c.shift));
  a.ra0_deg = c.ra0_deg;
  a.i0_level = c.i0;
  a.i0_times = {0, c.nviews / 2.0, c.nviews + 1.0};
  a.i0_slope = c.i0 * 1e-4;
  a.noise_seed = 11;
  a.noise_sigma = std::sqrt(c.i0);
  a.shot_noise = true;
  std::mt19937 rng(static_cast<std::uint32_t>(c.width * 7 + c.stripes));
  for (int k = 0; k < c.stripes; ++k) {
    const int channel = static_cast<int>(rng() % static_cast<std::uint32_t>(c.width));
    const double gain = 1.0 + (static_cast<double>(rng() % 801) - 400.0) * 1e-4;  // within 4%
    a.stripes.push_back({channel, gain});
  }
  for (int k = 0; k < c.dead; ++k) a.dead_channels.push_back(static_cast<int>(rng() % static_cast<std::uint32_t>(c.width)));
  a.zinger_fraction = c.zingers;
  return a;
}

double CentreLine(const std::string& out) {
  const auto at = out.rfind("centre\t");
  return at == std::string::npos ? NAN : std::strtod(out.c_str() + at + 7, nullptr);
}

class HardScans : public testing::TestWithParam<HardScan> {};

// Within 0.1 channel for this noise draw. Over 21 draws of these scans the rms error
// is 0.05 channel and one draw in 25 is further than 0.1, most of them on the scan
// with everything together, whose seam at I0 2000 has an rms error of 0.12 channel
// (centre/README.md).
TEST_P(HardScans, AutomaticFormWithinATenthOfAChannelWithoutWarning) {
  const HardScan& c = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out";
  mkdir(dir.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  const acq::Acquisition a = Build(c);
  acq::WriteAcquisition(dir, a);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "2", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  const double found = CentreLine(r.out);
  std::printf("[ error    ] %-44s %+.3f\n", c.name, found - a.rc);
  EXPECT_NEAR(a.rc, found, 0.1) << "true centre " << a.rc << "\n" << r.out;
  EXPECT_EQ("", r.err);
}

INSTANTIATE_TEST_SUITE_P(Centre, HardScans, testing::ValuesIn(kHardScans),
                         [](const testing::TestParamInfo<HardScan>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The other side of the table above: a scan without structure (nothing in the
// beam, only noise) has no centre to find, and the finder says so on one line of
// standard error, still printing its best centre and ending with status 0. Not
// every noise draw: where a walk starts near an end of the row (at a centroid
// fit that noise put there), its scored disc is small enough for noise to show a
// clear minimum about once in fifteen draws.
TEST(Warning, ScanWithoutStructureWarnsOnOneLineAndStillAnswers) {
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out";
  mkdir(dir.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  acq::Acquisition a = MakeScan(96, 3, 120, 50.3);
  a.noise_seed = 6;
  a.noise_sigma = 40;
  acq::WriteAcquisition(dir, a);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(std::isnan(CentreLine(r.out))) << r.out;
  EXPECT_EQ(0u, r.err.find("unsure of the centre: ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("; look at the stack, or try the scan form around it: quelmo_centre HiPic/ slice "))
      << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_EQ('\n', r.err.back());
}

}  // namespace

namespace {

std::vector<std::vector<std::string>> Fields(const std::string& out) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::vector<std::string> f;
    std::istringstream fields(text);
    for (std::string w; std::getline(fields, w, '\t');) f.push_back(w);
    lines.push_back(f);
  }
  return lines;
}

// Axes straight and tilted. Each row of the scan is measured with the pairs of rows
// around it, and the line must not take the step between two measures (the centroid fit where the
// sample fits the row, the seam where it is wider; stripes move centroids by
// tenths of a channel) for a tilt: the slope within 0.001 channel per row of an
// untilted axis and within 0.002 of a tilted one's where the rows span 60.
struct RowsScan {
  const char* name;
  int width, height, first, last;
  double rc, slope;  // at row 0, channels per row
  double scale;      // the sample's width over the row's
  int wide_from;     // rows from here on also see a shell wider than the row (-1: none)
  int stripes;       // channels with their gain off by up to 4%
  double slope_tolerance;
};

const RowsScan kRowsScans[] = {
    {"untilted_wider_above_stripes", 256, 61, 0, 60, 130.37, 0.0, 0.8, 31, 12, 0.001},
    {"tilted_005_wider_above_stripes", 256, 61, 0, 60, 126.12, 0.05, 0.8, 31, 12, 0.002},
    // A steep tilt over few rows, the sample wider than the row: only the seam
    // measures each row, from four views. Their noise and the point samples of the
    // phantom's hard edges (a pattern that repeats with the centre's fraction of a
    // channel) put one row's seam up to 0.07 channel off, and the slope from the
    // rows alone 0.005 off; the pairs of rows around each take it to 0.0004.
    {"tilted_03_wider", 256, 21, 2, 18, 121.37, 0.3, 1.2, -1, 0, 0.002},
};

class RowsForm : public ::testing::TestWithParam<RowsScan> {};

TEST_P(RowsForm, FindsTheLineOfTheAxis) {
  const RowsScan& c = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out", q = tmp / "q";
  for (const std::string& d : {dir, out, q}) mkdir(d.c_str(), 0755);
  std::vector<acq::Ellipse> sample = WideSample(c.width, c.scale, 0.03);
  if (c.wide_from >= 0) {
    acq::Ellipse shell{0, 0, 0.65 * c.width, 0.6 * c.width, 0, 0.8 / c.width};
    shell.plane_first = c.wide_from;
    sample.push_back(shell);
  }
  acq::Acquisition a = MakeScan(c.width, c.height, 180, c.rc, sample);
  a.rc_slope = c.slope;
  a.ra0_deg = 30;
  a.noise_seed = 4;
  a.noise_sigma = std::sqrt(a.i0_level);
  a.shot_noise = true;
  std::mt19937 rng(static_cast<std::uint32_t>(c.stripes + 5));
  for (int k = 0; k < c.stripes; ++k) {
    const int channel = static_cast<int>(rng() % static_cast<std::uint32_t>(c.width));
    a.stripes.push_back({channel, 1.0 + (static_cast<double>(rng() % 801) - 400.0) * 1e-4});
  }
  acq::WriteAcquisition(dir, a);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"),
                                 {dir, std::to_string(c.first), std::to_string(c.last), out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const auto lines = Fields(r.out);
  ASSERT_EQ(7u, lines.size()) << r.out;
  int z[kRowsSlices];
  ASSERT_EQ(5, RowsSlices(c.first, c.last, z));
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(3u, lines[k].size()) << r.out;
    EXPECT_EQ(std::to_string(z[k]), lines[k][0]);
    EXPECT_NEAR(a.rc + a.rc_slope * z[k], std::strtod(lines[k][1].c_str(), nullptr), 0.15) << z[k];
  }
  EXPECT_EQ("slope", lines[5][0]);
  EXPECT_NEAR(a.rc_slope, std::strtod(lines[5][1].c_str(), nullptr), c.slope_tolerance) << r.out;
  EXPECT_EQ("centre", lines[6][0]);
  EXPECT_NEAR(a.rc, std::strtod(lines[6][1].c_str(), nullptr), 0.25) << r.out;

  // The automatic form's estimates take the rows around its slice, as many on each
  // side: on a tilted axis they give the slice's own centre.
  const int middle = (c.first + c.last) / 2;
  const RunResult one = RunProgram(ProgramPath("quelmo_centre"), {dir, std::to_string(middle), q}, CleanEnvironment());
  ASSERT_EQ(0, one.status) << one.err;
  const std::string line = one.out.substr(one.out.rfind("centre\t") + 7);
  EXPECT_NEAR(a.rc + a.rc_slope * middle, std::strtod(line.c_str(), nullptr), 0.1) << one.out;
  if (c.stripes != 0) return;

  // Each page is the slice quelmo gives at the printed centre.
  std::string problems;
  const std::vector<TiffView> pages = ReadStackWithLibtiff(out + "/centres.tif", &problems);
  EXPECT_EQ("", problems);
  ASSERT_EQ(5u, pages.size());
  for (int k : {0, 4}) {  // the first and the last page against quelmo
    EXPECT_EQ("slice=" + lines[k][0] + "\tRC=" + lines[k][1] + "\tscore=" + lines[k][2],
              pages[k].description.value_or("none"));
    const RunResult s = RunProgram(ProgramPath("quelmo"), {dir, "1", lines[k][1], lines[k][0], lines[k][0], "0", q},
                                   CleanEnvironment());
    ASSERT_EQ(0, s.status) << s.err;
    const TiffView slice = ReadWithLibtiff(q + "/" + (lines[k][0].size() == 1 ? "0" : "") + lines[k][0] + ".tif");
    ASSERT_EQ(slice.samples.size(), pages[k].samples.size());
    EXPECT_TRUE(slice.samples == pages[k].samples) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Centre, RowsForm, ::testing::ValuesIn(kRowsScans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowsLine, SlicesSpreadEvenlyAndTheLine) {
  int z[kRowsSlices];
  ASSERT_EQ(3, RowsSlices(4, 6, z));
  EXPECT_EQ((std::vector<int>{4, 5, 6}), std::vector<int>(z, z + 3));
  ASSERT_EQ(5, RowsSlices(0, 10, z));
  EXPECT_EQ((std::vector<int>{0, 2, 5, 7, 10}), std::vector<int>(z, z + 5));
  ASSERT_EQ(5, RowsSlices(0, 2147483646, z));  // no overflow
  EXPECT_EQ(2147483646, z[4]);
  const int zs[] = {0, 2, 5, 7, 10};
  const double cs[] = {3.0, 3.5, 4.1, 4.9, 5.3};
  double slope, c0;
  FitLine(zs, cs, &slope, &c0);
  // Sums: z 24, c 20.8, zz 178, zc 114.8; n zz - z^2 = 314, n zc - z c = 74.8.
  EXPECT_NEAR(74.8 / 314, slope, 1e-12);
  EXPECT_NEAR((20.8 - 24 * 74.8 / 314) / 5, c0, 1e-12);
}

}  // namespace

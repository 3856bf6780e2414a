// Whole runs of quelmo_centre on generated acquisitions: the accuracy of the
// automatic form on scans of known centre, the stack against the lines and against
// quelmo's slices, and every way a run is refused.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

RunOptions CleanEnvironment() {
  RunOptions o;
  for (const char* v : {"RHP_O", "RHP_D", "RHP_Q", "CBP_THREADS"}) o.env[v] = std::nullopt;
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
};

class KnownCentres : public testing::TestWithParam<KnownCentre> {};

TEST_P(KnownCentres, AutomaticFormWithinAQuarterChannel) {
  const KnownCentre& c = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out";
  mkdir(dir.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  acq::Acquisition a;
  a.width = c.width;
  a.height = 3;
  a.nviews = c.nviews;
  a.rc = (c.width - 1) / 2.0 + c.rc_offset * c.width;
  a.ra0_deg = c.ra0_deg;
  a.phantom = Phantom(c.width);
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

class Runs : public testing::Test {
 protected:
  void SetUp() override {
    dir = tmp / "acq";
    out = tmp / "out";
    mkdir(dir.c_str(), 0755);
    mkdir(out.c_str(), 0755);
  }
  acq::Acquisition Small(int width = 48, int nviews = 60) {
    acq::Acquisition a;
    a.width = width;
    a.height = 3;
    a.nviews = nviews;
    a.rc = 25.3;
    a.ra0_deg = 20;
    a.phantom = Phantom(width);
    a.noise_seed = 3;
    a.noise_sigma = 30;
    return a;
  }
  TempDir tmp;
  std::string dir, out;
};

// Every page matches its line and is the slice quelmo writes for that centre with
// Dr = 1 and RA0 = 0, bit for bit.
void ExpectPagesMatchLinesAndQuelmo(const std::string& dir, const std::string& out, const std::string& stdout_text,
                                    const std::string& quelmo_out, int width) {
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
    EXPECT_EQ(static_cast<std::uint32_t>(width), pages[i].width);
    EXPECT_EQ(static_cast<std::uint32_t>(width), pages[i].length);
    fs::remove_all(quelmo_out);
    fs::create_directory(quelmo_out);
    const RunResult q = RunProgram(ProgramPath("quelmo"), {dir, "1", lines[i].first, "1", "1", "0", quelmo_out},
                                   CleanEnvironment());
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

TEST_F(Runs, FinerCandidatesWhereTheScoresDecideAlsoMatchTheirPages) {
  acq::Acquisition a = Small();
  a.phantom.push_back(acq::Ellipse{-3, -2, 2, 2, 0, 6.0});  // opaque: the estimate is set aside
  acq::WriteAcquisition(dir, a);
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {dir, "1", out}, CleanEnvironment());
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<Line> lines = Lines(r.out);
  int fine = 0;  // candidates off the half-channel grid
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const double rc = std::strtod(lines[i].first.c_str(), nullptr);
    fine += std::fabs(rc * 2 - std::round(rc * 2)) > 1e-9;
  }
  EXPECT_GE(fine, 3) << r.out;
  ExpectPagesMatchLinesAndQuelmo(dir, out, r.out, tmp / "quelmo", 48);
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
    {"rows_two_slices", kKeep, {"1", "2"}, "bad slice range.\n"},
    {"rows_first_negative", kKeep, {"-1", "3"}, "bad slice range.\n"},
    {"rows_last_past_last_row", kKeep, {"0", "4"}, "bad slice range.\n"},
    {"rows_reversed", kKeep, {"3", "0"}, "bad slice range.\n"},
    {"seven_words", kKeep, {"1", "3", "4", "0.5", "x"}, kUsage},
    // The acquisition, as quelmo reports it.
    {"no_log", [](acq::Acquisition& a, RunOptions&) { a.log_name = ""; }, {"1"}, "DIR/output.log : file not found.\n"},
    {"one_view", [](acq::Acquisition& a, RunOptions&) { a.nviews = 1; }, {"1"}, "too few views.\n"},
    {"CBP_THREADS_zero", [](acq::Acquisition&, RunOptions& o) { o.env["CBP_THREADS"] = "0"; }, {"1"},
     "bad number of CBP_THREADS.\n"},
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
    {"far_too_many_candidates", kKeep, {"1", "1", "6", "1e-300"}, "too many rotation center candidates.\n"},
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
  acq::Acquisition a;
  a.width = 8;
  a.height = 4;
  a.nviews = 3;
  a.rc = 3.5;
  a.phantom = {acq::Ellipse{0, 0, 2, 1.5, 0, 0.05}};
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

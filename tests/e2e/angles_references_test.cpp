// Angles and references as real scans have them, through the programs: flats taken
// together as a block (the tooth-like case), a scan that also records the view at the
// end of the turn, RA0 added to a stated first angle, and a refused list.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/acquisition_fixture.h"
#include "tests/support/reconstruction.h"
#include "tests/support/run_program.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

// sqrt(mean (a - b)^2) / sqrt(mean b^2) over the samples of two slice files.
double RelativeRmse(const std::string& a_path, const std::string& b_path) {
  const TiffView a = ReadWithLibtiff(a_path), b = ReadWithLibtiff(b_path);
  EXPECT_EQ(a.samples.size(), b.samples.size());
  double diff = 0, norm = 0;
  for (std::size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i) {
    diff += (double{a.samples[i]} - b.samples[i]) * (double{a.samples[i]} - b.samples[i]);
    norm += double{b.samples[i]} * b.samples[i];
  }
  return std::sqrt(diff / norm);
}

// Keeps the I0 lines of a log and the view lines whose key (the view's place) is
// below keys.
std::string LogWithViews(const std::string& log, double keys) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double seq = 0, time = 0, key = 0;
    int kind = 0;
    fields >> seq >> time >> key >> kind;
    if (kind == 0 || key < keys) out += line + "\n";
  }
  return out;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string AngleList(int count, double first, double step) {
  std::string text;
  for (int j = 0; j < count; ++j) text += std::to_string(first + j * step) + (j % 7 == 6 ? "\n" : " ");
  return text + "\n";
}

class AnglesAndReferences : public testing::Test {
 protected:
  Outcome Run(const std::string& program, const std::string& dir, const std::vector<std::string>& middle,
              const std::string& out, const std::map<std::string, std::optional<std::string>>& env = {}) {
    RunOptions options;
    options.env = env;
    return RunReconstruction(program, dir, middle, out, options);
  }
  TempDir tmp;
};

// The tooth scan's flats, written as a HiPic log: ten I0 images taken in a burst
// before the views, their times a millisecond apart. Each I0 image is on its own
// the linear extrapolation would have reached weights near 10^5; taken together
// they are one reference, and the slices are those of the scan whose single I0
// image is the mean of the ten, averaged by hand.
TEST_F(AnglesAndReferences, FlatsTakenTogetherAreAveraged) {
  acq::Acquisition a = ObjectScan(64, 2, 90);
  a.noise_seed = 17;
  a.noise_sigma = std::sqrt(a.i0_level);
  a.shot_noise = true;
  a.i0_times.clear();
  for (int k = 0; k < 10; ++k) a.i0_times.push_back(-1e-3 * (10 - k));
  const std::string block = tmp / "block", by_hand = tmp / "by_hand";
  fs::create_directory(block);
  fs::create_directory(by_hand);
  acq::WriteAcquisition(block, a);

  // One I0 image: the mean of the ten, rounded to whole counts as a user would.
  std::vector<double> sum(static_cast<std::size_t>(a.width) * a.height, 0.0);
  for (int k = 0; k < 10; ++k) {
    const std::vector<std::uint16_t> i0 = acq::I0Pixels(a, k);
    for (std::size_t p = 0; p < sum.size(); ++p) sum[p] += i0[p];
  }
  std::vector<std::uint16_t> mean(sum.size());
  for (std::size_t p = 0; p < sum.size(); ++p) mean[p] = static_cast<std::uint16_t>(std::lround(sum[p] / 10));
  acq::Acquisition one = a;
  one.i0_times = {-1e-3};
  const acq::WrittenAcquisition written = acq::WriteAcquisition(by_hand, one);
  acq::HiPicHeader header;
  header.width = static_cast<std::uint16_t>(a.width);
  header.height = static_cast<std::uint16_t>(a.height);
  acq::WriteHiPic(by_hand + "/" + written.i0_files[0], header, mean);

  for (const char* program : {"quelmo", "quelmo_ii"}) {
    const std::string rc = std::to_string(a.rc);
    const Outcome got = Run(program, block, {"1", rc, "0"}, tmp / "out_block");
    const Outcome want = Run(program, by_hand, {"1", rc, "0"}, tmp / "out_by_hand");
    ASSERT_EQ(0, got.run.status) << got.run.err;
    ASSERT_EQ(0, want.run.status) << want.run.err;
    for (const char* slice : {"0.tif", "1.tif"})
      EXPECT_LT(RelativeRmse(tmp / "out_block" + "/" + slice, tmp / "out_by_hand" + "/" + slice), 0.01) << program << " " << slice;
  }
}

// A scan that records both ends of the turn: M + 1 views, the last at 180 degrees. With
// its angles stated the closing view is dropped and the slices are those of the same
// scan without it, byte for byte; without them every angle would be off.
TEST_F(AnglesAndReferences, ClosingViewIsDropped) {
  const int M = 48;
  // A full turn of 2M views puts view j at j 180 / M degrees; the log keeps 0 .. M.
  acq::Acquisition a = ObjectScan(40, 2, 2 * M);
  a.full_turn = true;
  a.noise_seed = 3;
  a.noise_sigma = 20;
  const std::string both = tmp / "both_ends", without = tmp / "without";
  fs::create_directory(both);
  const acq::WrittenAcquisition written = acq::WriteAcquisition(both, a);
  fs::copy(both, without);
  WriteText(both + "/output.log", LogWithViews(written.log_text, M + 1));
  WriteText(without + "/output.log", LogWithViews(written.log_text, M));
  const std::string angles = tmp / "angles.txt";
  WriteText(angles, AngleList(M + 1, 0.0, 180.0 / M));

  const std::string rc = std::to_string(a.rc);
  for (const char* program : {"quelmo", "quelmo_ii"}) {
    const Outcome want = Run(program, without, {"1", rc, "0"}, tmp / "want");
    const Outcome got = Run(program, both, {"1", rc, "0"}, tmp / "got", {{"QUELMO_ANGLES", angles}});
    ASSERT_EQ(0, want.run.status) << want.run.err;
    EXPECT_EQ(want.run.out, got.run.out) << program;
    EXPECT_EQ(want.files, got.files) << program;
    // The fault the list mends: M + 1 views taken as spanning the half turn.
    const Outcome off = Run(program, both, {"1", rc, "0"}, tmp / "off");
    ASSERT_EQ(0, off.run.status) << off.run.err;
    EXPECT_GT(RelativeRmse(tmp / "off/0.tif", tmp / "want/0.tif"), 0.02) << program;
  }
  // The centre finder takes the same views.
  const RunResult centre_want = RunProgram(ProgramPath("quelmo_centre"), {without, "0", tmp / "want"});
  RunOptions options;
  options.env = {{"QUELMO_ANGLES", angles}};
  const RunResult centre_got = RunProgram(ProgramPath("quelmo_centre"), {both, "0", tmp / "got"}, options);
  ASSERT_EQ(0, centre_want.status) << centre_want.err;
  EXPECT_EQ(centre_want.out, centre_got.out);
  EXPECT_EQ(centre_want.err, centre_got.err);
}

// RA0 adds to the first stated angle: a list from 10 degrees is the scan rotated by 10.
TEST_F(AnglesAndReferences, RA0AddsToTheFirstAngle) {
  const acq::Acquisition a = ObjectScan(32, 1, 30);
  const std::string dir = tmp / "acq";
  fs::create_directory(dir);
  acq::WriteAcquisition(dir, a);
  const std::string angles = tmp / "angles.txt";
  WriteText(angles, AngleList(30, 10.0, 6.0));
  const std::string rc = std::to_string(a.rc);
  const Outcome plain = Run("quelmo", dir, {"1", rc, "0"}, tmp / "plain");
  const Outcome back = Run("quelmo", dir, {"1", rc, "-10"}, tmp / "back", {{"QUELMO_ANGLES", angles}});
  EXPECT_EQ(plain.files, back.files);
  const Outcome turned = Run("quelmo", dir, {"1", rc, "10"}, tmp / "turned");
  const Outcome listed = Run("quelmo", dir, {"1", rc, "0"}, tmp / "listed", {{"QUELMO_ANGLES", angles}});
  EXPECT_EQ(turned.files, listed.files);
  EXPECT_NE(plain.files, listed.files);
}

TEST_F(AnglesAndReferences, RefusedListWritesNothing) {
  const acq::Acquisition a = ObjectScan(32, 1, 30);
  const std::string dir = tmp / "acq";
  fs::create_directory(dir);
  acq::WriteAcquisition(dir, a);
  std::string list = AngleList(30, 0.0, 6.0);
  list.replace(list.find("42.000000"), 9, "42.700000");  // view 7, 0.7 degrees off
  const std::string angles = tmp / "angles.txt";
  WriteText(angles, list);
  for (const char* program : {"quelmo", "quelmo_ii"}) {
    const Outcome o = Run(program, dir, {"1", std::to_string(a.rc), "0"}, tmp / "out", {{"QUELMO_ANGLES", angles}});
    EXPECT_EQ(1, o.run.status) << program;
    EXPECT_EQ(angles + " : angles not equally spaced over a half turn (view 7 is 0.7 degrees off).\n", o.run.err);
    EXPECT_EQ("", o.run.out);
    EXPECT_TRUE(o.files.empty());
  }
}

}  // namespace

// Full turns through the programs: QUELMO_TURN's values, a half turn byte for
// byte as without it, and an offset-axis full turn written as W x W slices that
// are the same with both programs, every budget and every core count.
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/least_budget.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/reconstruction.h"
#include "tests/support/run_program.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

class FullTurns : public testing::Test {
 protected:
  // A 40-channel row with the axis at rc; the sample fills the disc the turn sees.
  void Write(double rc, bool full_turn) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    const double radius = std::max(rc, 40 - 1 - rc);
    acq::Acquisition a =
        MakeScan(40, 3, full_turn ? 96 : 48, rc,
                 {acq::Ellipse{0.05 * radius, 0, radius * 0.85, radius * 0.7, 15, 0.02},
                  acq::Ellipse{-0.3 * radius, 0.2 * radius, radius * 0.2, radius * 0.15, 0, 0.03, 1, 2}});
    a.full_turn = full_turn;
    a.noise_seed = 5;
    a.noise_sigma = 20;
    acq::WriteAcquisition(dir, a);
  }
  Outcome Reconstruct(const std::string& program, const std::vector<std::string>& middle,
                      const std::map<std::string, std::optional<std::string>>& env) {
    RunOptions options;
    options.env = env;
    return RunReconstruction(program, dir, middle, out, options);
  }
  TempDir tmp;
  std::string dir = tmp / "acq", out = tmp / "out";
};

TEST_F(FullTurns, BadValuesEndTheRunBeforeAnySlice) {
  Write(12.3, true);
  for (const char* program : {"quelmo", "quelmo_ii"}) {
    for (const char* bad : {"", "Full", "full ", "2", "quarter"}) {
      const Outcome o = Reconstruct(program, {"1", "12.3", "0"}, {{"QUELMO_TURN", bad}});
      EXPECT_EQ(1, o.run.status) << program << " " << bad;
      EXPECT_EQ("bad QUELMO_TURN.\n", o.run.err) << program << " " << bad;
      EXPECT_EQ("", o.run.out);
      EXPECT_TRUE(o.files.empty());
    }
  }
}

// A full turn's slice size, virtual row and weights follow its centre, so a
// tilted axis is refused there, before any slice; a zero slope is no tilt.
TEST_F(FullTurns, SlopeIsRefusedBeforeAnySlice) {
  Write(12.3, true);
  for (const char* program : {"quelmo", "quelmo_ii"}) {
    for (const char* slope : {"1.3", "-0.01", "1e-300"}) {
      const Outcome o = Reconstruct(program, {"1", "12.3", "0"}, {{"QUELMO_TURN", "full"}, {"QUELMO_CENTRE_SLOPE", slope}});
      EXPECT_EQ(1, o.run.status) << program << " " << slope;
      EXPECT_EQ("QUELMO_CENTRE_SLOPE does not work with QUELMO_TURN=full.\n", o.run.err) << program << " " << slope;
      EXPECT_EQ("", o.run.out);
      EXPECT_TRUE(o.files.empty());
    }
    const Outcome unset = Reconstruct(program, {"1", "12.3", "0"}, {{"QUELMO_TURN", "full"}});
    ASSERT_EQ(0, unset.run.status) << unset.run.err;
    const Outcome zero = Reconstruct(program, {"1", "12.3", "0"}, {{"QUELMO_TURN", "full"}, {"QUELMO_CENTRE_SLOPE", "0"}});
    EXPECT_EQ(0, zero.run.status) << zero.run.err;
    EXPECT_EQ(unset.run.out, zero.run.out);
    EXPECT_EQ(unset.files, zero.files);
  }
}

TEST_F(FullTurns, HalfIsTheRunWithoutTheVariable) {
  Write(20.25, false);
  const Outcome unset = Reconstruct("quelmo", {"1", "20.25", "0"}, {});
  ASSERT_EQ(0, unset.run.status) << unset.run.err;
  const Outcome half = Reconstruct("quelmo", {"1", "20.25", "0"}, {{"QUELMO_TURN", "half"}});
  EXPECT_EQ(unset.run.out, half.run.out);
  EXPECT_EQ(unset.files, half.files);
  EXPECT_EQ(40u * 40, ReadWithLibtiff((fs::path(out) / "0.tif").string()).samples.size());
}

struct AxisCase {
  const char* name;
  const char* rc;
  int width;  // 40 + 2 ceil(|rc - 19.5|)
};

const AxisCase kAxes[] = {
    {"left_fraction", "8.7", 40 + 2 * 11},
    {"right_fraction", "31.4", 40 + 2 * 12},
    {"centred", "19.5", 40},
};

class OffsetAxes : public FullTurns, public testing::WithParamInterface<AxisCase> {};

TEST_P(OffsetAxes, SlicesAreWByWAndTheSameWithBothProgramsEveryBudgetAndCoreCount) {
  const AxisCase& c = GetParam();
  Write(std::stod(c.rc), true);
  const Outcome want = Reconstruct("quelmo", {"1", c.rc, "0"}, {{"QUELMO_TURN", "full"}});
  ASSERT_EQ(0, want.run.status) << want.run.err;
  ASSERT_EQ(3u, want.files.size());
  const TiffView slice = ReadWithLibtiff((fs::path(out) / "1.tif").string());
  EXPECT_EQ(static_cast<std::uint32_t>(c.width), slice.width);
  EXPECT_EQ(static_cast<std::uint32_t>(c.width), slice.length);
  EXPECT_EQ("", slice.complaints);
  // The sample is found across the whole slice, not folded into the row's width.
  EXPECT_GT(slice.smax, 0.015);
  // The least budget (of two cores): one slice's row and the workspaces of W x W
  // images only where the budget allows.
  const std::string tight = TightBudget(LeastBudget([&](std::uint64_t budget) {
    return Reconstruct("quelmo", {"1", c.rc, "0"},
                       {{"QUELMO_TURN", "full"}, {"QUELMO_CORES", "2"}, {"QUELMO_MEMORY", std::to_string(budget)}})
               .run.status == 0;
  }));
  const std::map<std::string, std::optional<std::string>> variants[] = {
      {{"QUELMO_CORES", "3"}},
      {{"QUELMO_MEMORY", tight}, {"QUELMO_CORES", "1"}},
      {{"QUELMO_MEMORY", tight}, {"QUELMO_CORES", "2"}},
  };
  for (const char* program : {"quelmo", "quelmo_ii"}) {
    for (const auto& env : variants) {
      std::map<std::string, std::optional<std::string>> e = env;
      e["QUELMO_TURN"] = "full";
      const Outcome o = Reconstruct(program, {"1", c.rc, "0"}, e);
      EXPECT_EQ(0, o.run.status) << program << " " << o.run.err;
      EXPECT_EQ(want.run.out, o.run.out) << program;
      EXPECT_EQ(want.files, o.files) << program;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FullTurns, OffsetAxes, testing::ValuesIn(kAxes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

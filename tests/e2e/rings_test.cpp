// Ring removal through the programs: QUELMO_RINGS' values, off as without it, and
// a scan with stripe channels whose slices change with it and are the same with
// both programs, every budget and every core count (one sinogram at a time).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/least_budget.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/reconstruction.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

class Rings : public testing::Test {
 protected:
  // 48 channels, 4 rows, 60 views; two channels off in gain and one dead.
  void SetUp() override {
    acq::Acquisition a = ObjectScan(48, 4, 60);
    a.stripes = {{13, 1.03}, {30, 0.97}};
    a.dead_channels = {21};
    a.noise_seed = 3;
    a.noise_sigma = 10;
    std::filesystem::create_directory(dir);
    acq::WriteAcquisition(dir, a);
  }
  Outcome Reconstruct(const std::string& program, const std::map<std::string, std::optional<std::string>>& env) {
    RunOptions options;
    options.env = env;
    return RunReconstruction(program, dir, {"1", "23.8", "0"}, out, options);
  }
  TempDir tmp;
  std::string dir = tmp / "acq", out = tmp / "out";
};

TEST_F(Rings, BadValuesEndTheRunBeforeAnySlice) {
  for (const char* program : {"quelmo", "quelmo_ii"})
    for (const char* bad : {"", "Sort", "sort:", "sort:4", "sort:1", "sort:203", "sort:21x", "all:21", "on"}) {
      const Outcome o = Reconstruct(program, {{"QUELMO_RINGS", bad}});
      EXPECT_EQ(1, o.run.status) << program << " " << bad;
      EXPECT_EQ("bad QUELMO_RINGS.\n", o.run.err) << program << " " << bad;
      EXPECT_EQ("", o.run.out);
      EXPECT_TRUE(o.files.empty());
    }
}

TEST_F(Rings, OffIsTheRunWithoutTheVariable) {
  const Outcome unset = Reconstruct("quelmo", {});
  ASSERT_EQ(0, unset.run.status) << unset.run.err;
  const Outcome off = Reconstruct("quelmo", {{"QUELMO_RINGS", "off"}});
  EXPECT_EQ(unset.run.out, off.run.out);
  EXPECT_EQ(unset.files, off.files);
}

TEST_F(Rings, EachModeChangesTheSlicesAndGivesTheSameBytesWithBothProgramsBudgetsAndCores) {
  const Outcome off = Reconstruct("quelmo", {});
  ASSERT_EQ(0, off.run.status) << off.run.err;
  for (const char* mode : {"sort", "sort:5", "all"}) {
    const Outcome want = Reconstruct("quelmo", {{"QUELMO_RINGS", mode}});
    ASSERT_EQ(0, want.run.status) << mode << " " << want.run.err;
    ASSERT_EQ(4u, want.files.size());
    EXPECT_NE(off.files, want.files) << mode;
    // The least budget (of two cores) reads in slabs; three cores put slices in flight.
    const std::string tight = TightBudget(LeastBudget([&](std::uint64_t budget) {
      return Reconstruct("quelmo", {{"QUELMO_RINGS", mode}, {"QUELMO_CORES", "2"},
                                    {"QUELMO_MEMORY", std::to_string(budget)}})
                 .run.status == 0;
    }));
    const std::map<std::string, std::optional<std::string>> variants[] = {
        {{"QUELMO_CORES", "3"}},
        {{"QUELMO_MEMORY", tight}, {"QUELMO_CORES", "2"}},
        {{"QUELMO_MEMORY", tight}, {"QUELMO_CORES", "1"}},
    };
    for (const char* program : {"quelmo", "quelmo_ii"})
      for (const auto& env : variants) {
        std::map<std::string, std::optional<std::string>> e = env;
        e["QUELMO_RINGS"] = mode;
        const Outcome o = Reconstruct(program, e);
        EXPECT_EQ(0, o.run.status) << program << " " << mode << " " << o.run.err;
        EXPECT_EQ(want.run.out, o.run.out) << program << " " << mode;
        EXPECT_EQ(want.files, o.files) << program << " " << mode;
      }
  }
}

}  // namespace

// QUELMO_CENTRE_SLOPE: its values, and whole runs of both programs on a tilted
// axis, each slice against a run of that slice alone at its centre.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/centre_slope.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

TEST(CentreSlope, DecimalNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<double> slope;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"0.0125", 0.0125},
      {"-0.03", -0.03},
      {"1e-3", 0.001},
      {"+2E-16", 2e-16},
      {".5", 0.5},
      {"5.", 5.0},
      {"-0", -0.0},
      {"1e-400", 0.0},           // underflows to zero: still a finite number
      {"", std::nullopt},        // set but empty
      {"abc", std::nullopt},
      {"0.01x", std::nullopt},   // anything after the number
      {"0.01 ", std::nullopt},
      {" 0.01", std::nullopt},   // white space before it
      {"\t1", std::nullopt},
      {"+", std::nullopt},       // a sign, a point or an exponent without digits
      {"-", std::nullopt},
      {".", std::nullopt},
      {"-.e1", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
      {"--1", std::nullopt},
      {"0x1p-4", std::nullopt},  // hexadecimal, in every spelling strtod takes
      {"0X1P-4", std::nullopt},
      {"-0x0.1p0", std::nullopt},
      {"0x10", std::nullopt},
      {"0x.8", std::nullopt},
      {"nan", std::nullopt},     // not finite
      {"NAN", std::nullopt},
      {"nan(1)", std::nullopt},
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"1e400", std::nullopt},   // overflows to infinity
      {"-1e309", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = ParseCentreSlope(c.text);
    EXPECT_EQ(c.slope, got) << '"' << c.text << '"';
    if (c.slope && got) {
      EXPECT_EQ(std::signbit(*c.slope), std::signbit(*got)) << '"' << c.text << '"';
    }
  }
}

RunOptions Environment(std::optional<std::string> slope) {
  RunOptions o;
  for (const char* v : {"RHP_O", "RHP_D", "RHP_Q", "CBP_THREADS", "QUELMO_MEMORY", "QUELMO_PROGRESS"})
    o.env[v] = std::nullopt;
  o.env["QUELMO_CORES"] = "2";  // two slices in flight, each with its own centre
  o.env["QUELMO_CENTRE_SLOPE"] = slope;
  return o;
}

class TiltedRuns : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    dir = tmp / "acq";
    mkdir(dir.c_str(), 0755);
    acq::Acquisition a =
        MakeScan(40, 5, 36, 19.3, {acq::Ellipse{1, 2, 9, 7, 20, 0.04}, acq::Ellipse{-4, -3, 3, 2, 0, 0.1}});
    a.rc_slope = 0.35;
    a.ra0_deg = 10;
    acq::WriteAcquisition(dir, a);
  }
  RunResult Run(const std::vector<std::string>& words, const std::string& out, std::optional<std::string> slope) {
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args{dir};
    args.insert(args.end(), words.begin(), words.end());
    args.push_back(out);
    return RunProgram(ProgramPath(GetParam()), args, Environment(slope));
  }
  TempDir tmp;
  std::string dir;
};

// Slice z of a run with the slope is, byte for byte, the slice a run of that slice
// alone gives at RC + s z (printed exactly), and so is its line.
TEST_P(TiltedRuns, EachSliceIsTheRunOfThatSliceAloneAtItsCentre) {
  const double rc = 19.3, s = 0.35;
  const RunResult all = Run({"1", "19.3", "0", "4", "10"}, tmp / "all", "0.35");
  ASSERT_EQ(0, all.status) << all.err;
  std::string lines;
  for (int z = 0; z <= 4; ++z) {
    char centre[64], slice[16];
    std::snprintf(centre, sizeof centre, "%.17g", rc + s * z);
    std::snprintf(slice, sizeof slice, "%d", z);
    const RunResult one = Run({"1", centre, slice, slice, "10"}, tmp / "one", std::nullopt);
    ASSERT_EQ(0, one.status) << one.err;
    lines += one.out;
    const std::string name = "/" + std::string(slice) + ".tif";
    EXPECT_EQ(ReadWholeFile(tmp / "one" + name), ReadWholeFile(tmp / "all" + name)) << z;
  }
  EXPECT_EQ(lines, all.out);
}

TEST_P(TiltedRuns, ZeroSlopeIsTheRunWithoutIt) {
  const RunResult unset = Run({"1", "19.3", "1", "3", "0"}, tmp / "unset", std::nullopt);
  const RunResult zero = Run({"1", "19.3", "1", "3", "0"}, tmp / "zero", "0");
  ASSERT_EQ(0, zero.status) << zero.err;
  EXPECT_EQ(unset.out, zero.out);
  for (const char* name : {"/1.tif", "/2.tif", "/3.tif"})
    EXPECT_EQ(ReadWholeFile(tmp / "unset" + name), ReadWholeFile(tmp / "zero" + name)) << name;
}

TEST_P(TiltedRuns, RefusedBeforeAnySliceIsWritten) {
  struct Bad {
    const char* slope;
    std::vector<std::string> words;
    const char* err;
  };
  const Bad bads[] = {
      {"fast", {"1", "19.3", "0"}, "bad QUELMO_CENTRE_SLOPE.\n"},
      {"", {"1", "19.3", "0"}, "bad QUELMO_CENTRE_SLOPE.\n"},
      // 19.3 + 5 * 4 = 39.3 is past the last channel (39) of slice 4 only.
      {"5", {"1", "19.3", "0"}, "bad rotation center (used as origin of detector array).\n"},
      // 19.3 - 5 * 4 < 0 at the last slice of the range; slice 3 alone would pass.
      {"-5", {"1", "19.3", "3", "4", "0"}, "bad rotation center (used as origin of detector array).\n"},
  };
  for (const Bad& b : bads) {
    const RunResult r = Run(b.words, tmp / "bad", std::string(b.slope));
    EXPECT_EQ(1, r.status) << b.slope;
    EXPECT_EQ(b.err, r.err) << b.slope;
    EXPECT_EQ("", r.out) << b.slope;
    EXPECT_TRUE(fs::is_empty(tmp / "bad")) << b.slope;
  }
  // The same ends inside the row: accepted.
  EXPECT_EQ(0, Run({"1", "19.3", "0", "3", "0"}, tmp / "bad", std::string("4.5")).status);
}

INSTANTIATE_TEST_SUITE_P(Programs, TiltedRuns, testing::Values("quelmo", "quelmo_ii"));

}  // namespace

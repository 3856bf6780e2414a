// Whole runs whose rotation centre lies a few ulps from a half channel, where the
// region's two ends once rounded onto a row outside the disc: both programs, every
// instruction set, both turns, as the centre itself and as a slope's centre.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/acquisition_fixture.h"
#include "tests/support/reconstruction.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

double Ulps(double x, int ulps) {
  for (; ulps > 0; --ulps) x = std::nextafter(x, INFINITY);
  for (; ulps < 0; ++ulps) x = std::nextafter(x, -INFINITY);
  return x;
}

std::string Exactly(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

struct EdgeCase {
  const char* name;
  int width;
  bool full_turn;
  double half_channel;
  int ulps;
};

const EdgeCase kEdges[] = {
    {"w16_7_5_up_1", 16, false, 7.5, 1},       {"w16_7_5_down_1", 16, false, 7.5, -1},
    {"w16_6_5_down_1", 16, false, 6.5, -1},    {"w64_31_5_up_1", 64, false, 31.5, 1},
    {"w64_31_5_down_1", 64, false, 31.5, -1},  {"w64_30_5_down_1", 64, false, 30.5, -1},
    {"full_w16_6_5_up_2", 16, true, 6.5, 2},   {"full_w16_13_5_down_1", 16, true, 13.5, -1},
    {"full_w64_30_5_up_2", 64, true, 30.5, 2},
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class EdgeCentres : public testing::TestWithParam<EdgeCase> {
 protected:
  void Write(const EdgeCase& c) {
    mkdir(dir.c_str(), 0755);
    const double r = c.width * 0.3;
    acq::Acquisition a = MakeScan(c.width, 2, c.full_turn ? 64 : 32, c.half_channel,
                                  {acq::Ellipse{0.5, -0.5, r, 0.8 * r, 20, 0.03}});
    a.full_turn = c.full_turn;
    acq::WriteAcquisition(dir, a);
  }
  Outcome Run(const std::string& program, const std::string& rc, std::map<std::string, std::optional<std::string>> env) {
    if (GetParam().full_turn) env["QUELMO_TURN"] = "full";
    RunOptions options;
    options.env = env;
    return RunReconstruction(program, dir, {"1", rc, "0"}, out, options);
  }
  TempDir tmp;
  std::string dir = tmp / "acq", out = tmp / "out";
};

// The run succeeds and gives the same files and lines with both programs and every
// instruction set; a half turn's slices are those of the half channel itself, whose
// outermost rows of the disc hold no pixel.
TEST_P(EdgeCentres, RunAndGiveTheSameSlicesEverywhere) {
  const EdgeCase& c = GetParam();
  Write(c);
  const std::string rc = Exactly(Ulps(c.half_channel, c.ulps));
  const Outcome want = Run("quelmo", rc, {});
  ASSERT_EQ(0, want.run.status) << rc << " signal " << want.run.signal << " " << want.run.err;
  ASSERT_EQ(2u, want.files.size());
  for (const char* program : {"quelmo", "quelmo_ii"})
    for (const char* isa : {"portable", "avx2", "avx512"}) {
      const Outcome o = Run(program, rc, {{"QUELMO_ISA", isa}});
      EXPECT_EQ(0, o.run.status) << program << " " << isa << " signal " << o.run.signal << " " << o.run.err;
      EXPECT_EQ(want.run.out, o.run.out) << program << " " << isa;
      EXPECT_EQ(want.files, o.files) << program << " " << isa;
    }
  if (!c.full_turn) {
    EXPECT_EQ(Run("quelmo", Exactly(c.half_channel), {}).files, want.files) << rc;
  }
}

INSTANTIATE_TEST_SUITE_P(HalfChannels, EdgeCentres, testing::ValuesIn(kEdges),
                         [](const auto& info) { return std::string(info.param.name); });

// A slope that moves a slice's centre a few ulps off the half channel 7.5 (slice
// 3 at 7.5 + 3 s is 7.500000000000001 for s = 2e-16): every slice is the run of
// that slice alone at its centre, here the half channel's slice.
TEST(EdgeSlopes, EachSliceIsTheRunOfThatSliceAlone) {
  TempDir tmp;
  const std::string dir = tmp / "acq", all = tmp / "all", one = tmp / "one";
  mkdir(dir.c_str(), 0755);
  acq::WriteAcquisition(dir, MakeScan(16, 6, 32, 7.5, {acq::Ellipse{0.5, -0.5, 4.8, 3.8, 20, 0.03}}));
  for (const char* slope : {"2e-16", "3e-16", "5e-16", "1e-15"})
    for (const char* program : {"quelmo", "quelmo_ii"}) {
      RunOptions tilted;
      tilted.env["QUELMO_CENTRE_SLOPE"] = slope;
      const Outcome o = RunReconstruction(program, dir, {"1", "7.5", "0"}, all, tilted);
      ASSERT_EQ(0, o.run.status) << program << " " << slope << " signal " << o.run.signal << " " << o.run.err;
      ASSERT_EQ(6u, o.files.size());
      for (int z = 0; z < 6; ++z) {
        const std::string slice = std::to_string(z);
        const Outcome alone =
            RunReconstruction(program, dir, {"1", Exactly(7.5 + std::stod(slope) * z), slice, slice, "0"}, one, {});
        ASSERT_EQ(0, alone.run.status) << alone.run.err;
        EXPECT_EQ(alone.files.at(slice + ".tif"), o.files.at(slice + ".tif")) << program << " " << slope << " " << z;
      }
    }
}

}  // namespace

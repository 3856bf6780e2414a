// Whole runs on HDF5 scans: the same counts as a HiPic directory and as NXtomo and
// Data Exchange files give the same slice files, lines and centres byte for byte;
// entries named on the command line; refusals; the tooth scan of a real synchrotron
// against the same scan converted to HiPic.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/acquisition_fixture.h"
#include "tests/support/hdf5_fixture.h"
#include "tests/support/least_budget.h"
#include "tests/support/reconstruction.h"
#include "tests/support/run_program.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Layout {
  const char* name;
  bool nxtomo;
  h5w::Type type;
  h5w::Storage storage;
};

// Each layout with a storage the detectors write; 16-bit counts, and the same whole
// numbers as 32-bit floats.
const Layout kLayouts[] = {
    {"nxtomo_contiguous", true, h5w::Type::kU16, {}},
    {"nxtomo_chunked", true, h5w::Type::kU16, {{1, 3, 24}}},
    {"dx_deflate", false, h5w::Type::kU16, {{1, 4, 24}, true, 4}},
    {"dx_float_chunks_of_frames", false, h5w::Type::kF32, {{4, 2, 24}}},
};

class Hdf5Runs : public testing::TestWithParam<Layout> {};

TEST_P(Hdf5Runs, SameCountsAsHiPicGiveTheSameBytes) {
  TempDir tmp;
  acq::Acquisition a = ObjectScan(24, 7, 30);
  a.noise_seed = 3;
  a.noise_sigma = 30;
  a.i0_slope = 15;
  UseFramePlaces(&a);
  fs::create_directory(tmp / "hipic");
  const acq::WrittenAcquisition written = acq::WriteAcquisition(tmp / "hipic", a);
  const std::string h5 = tmp / "scan.h5";
  const Layout& l = GetParam();
  if (l.nxtomo)
    h5w::WriteNxtomo(h5, CountsOf(a, written), l.type, l.storage);
  else
    h5w::WriteDataExchange(h5, CountsOf(a, written), l.type, l.storage);

  const std::vector<std::vector<std::string>> forms = {{"1", "11.8", "0"}, {"1", "11.8", "1.5", "2", "6", "30"}};
  // The whole range read at once, and slab by slab (each input at its least budget,
  // the next slab read on its own thread while the current one is reconstructed).
  const auto tight = [&](const std::string& scan, const std::vector<std::string>& middle) {
    return TightBudget(LeastBudget([&](std::uint64_t budget) {
      RunOptions o;
      o.env["QUELMO_MEMORY"] = std::to_string(budget);
      return RunReconstruction("quelmo", scan, middle, tmp / "out_least", o).run.status == 0;
    }));
  };
  for (const bool slabs : {false, true}) {
    for (const auto& middle : forms) {
      for (const char* program : {"quelmo", "quelmo_ii"}) {
        if (slabs && std::string(program) == "quelmo_ii") continue;  // the slabs once
        RunOptions hipic_options, hdf5_options;
        if (slabs) {
          hipic_options.env["QUELMO_MEMORY"] = tight(tmp / "hipic", middle);
          hdf5_options.env["QUELMO_MEMORY"] = tight(h5, middle);
        }
        const Outcome hipic = RunReconstruction(program, tmp / "hipic", middle, tmp / "out_hipic", hipic_options);
        const Outcome hdf5 = RunReconstruction(program, h5, middle, tmp / "out_h5", hdf5_options);
        ASSERT_EQ(0, hipic.run.status) << hipic.run.err << slabs;
        EXPECT_EQ(0, hdf5.run.status) << hdf5.run.err;
        EXPECT_EQ(hipic.run.out, hdf5.run.out);
        EXPECT_EQ(hipic.run.err, hdf5.run.err);
        EXPECT_EQ(hipic.files, hdf5.files) << program << " " << slabs;
      }
    }
  }
  // The centre search reads the same rows.
  fs::create_directory(tmp / "c1");
  fs::create_directory(tmp / "c2");
  const RunResult c1 = RunProgram(ProgramPath("quelmo_centre"), {tmp / "hipic", "3", tmp / "c1"});
  const RunResult c2 = RunProgram(ProgramPath("quelmo_centre"), {h5, "3", tmp / "c2"});
  EXPECT_EQ(0, c1.status) << c1.err;
  EXPECT_EQ(c1.out, c2.out);
  EXPECT_EQ(c1.err, c2.err);
  EXPECT_EQ(ReadWholeFile(tmp / "c1/centres.tif"), ReadWholeFile(tmp / "c2/centres.tif"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Hdf5Runs, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(Hdf5Programs, EntryNamedAndRefusalsEndWithOneLine) {
  TempDir tmp;
  acq::Acquisition a = ObjectScan(16, 3, 12);
  UseFramePlaces(&a);
  fs::create_directory(tmp / "hipic");
  const acq::WrittenAcquisition written = acq::WriteAcquisition(tmp / "hipic", a);
  const std::string h5 = tmp / "scan.nxs";
  h5w::WriteNxtomo(h5, CountsOf(a, written), h5w::Type::kU16, {}, "/tomo_0001");
  const Outcome hipic = RunReconstruction("quelmo", tmp / "hipic", {"1", "7.8", "0"}, tmp / "out1", {});
  const Outcome named = RunReconstruction("quelmo", h5 + ":/tomo_0001", {"1", "7.8", "0"}, tmp / "out2", {});
  EXPECT_EQ(0, named.run.status) << named.run.err;
  EXPECT_EQ(hipic.files, named.files);
  EXPECT_EQ(hipic.run.out, named.run.out);

  const Outcome missing = RunReconstruction("quelmo", h5 + ":/entry", {"1", "7.8", "0"}, tmp / "out3", {});
  EXPECT_EQ(1, missing.run.status);
  EXPECT_EQ(h5 + " : bad HDF5 scan: there is no /entry.\n", missing.run.err);
  EXPECT_TRUE(missing.files.empty());
  EXPECT_EQ("", missing.run.out);

  // Angles the file records are checked as any list.
  h5w::ScanCounts counts = CountsOf(a, written);
  counts.angles_deg.assign(12, 0.0);
  for (int j = 0; j < 12; ++j) counts.angles_deg[static_cast<std::size_t>(j)] = 15.0 * j;
  counts.angles_deg[5] = 77;
  h5w::WriteDataExchange(tmp / "dx.h5", counts, h5w::Type::kU16, {});
  const RunResult uneven = RunProgram(ProgramPath("quelmo_ii"), {tmp / "dx.h5", "1", "7.8", "0", tmp / "out1"});
  EXPECT_EQ(1, uneven.status);
  EXPECT_NE(std::string::npos, uneven.err.find("angles not equally spaced over a half turn")) << uneven.err;
}

// The tooth scan (tests/data/tooth, a Data Exchange file of float counts) against the
// same scan converted to HiPic by hdf5_to_hipic (counts rounded to whole numbers, each
// block of references averaged first): the slices agree to a small fraction of their
// spread, the rounding of the counts being far below the noise.
TEST(Hdf5Tooth, SliceMatchesTheScanConvertedToHiPic) {
  TempDir tmp;
  const std::string tooth = std::string(QUELMO_SOURCE_DIR) + "/tests/data/tooth/tooth.h5";
  const RunResult convert = RunProgram(ProgramPath("hdf5_to_hipic"), {tooth, tmp / "hipic"});
  ASSERT_EQ(0, convert.status) << convert.err;
  const std::vector<std::string> middle = {"1", "295.87", "0", "0", "0"};
  const Outcome h5 = RunReconstruction("quelmo", tooth, middle, tmp / "out_h5", {});
  const Outcome hipic = RunReconstruction("quelmo", tmp / "hipic", middle, tmp / "out_hipic", {});
  ASSERT_EQ(0, h5.run.status) << h5.run.err;
  ASSERT_EQ(0, hipic.run.status) << hipic.run.err;
  const TiffView a = ReadWithLibtiff(tmp / "out_h5/0.tif");
  const TiffView b = ReadWithLibtiff(tmp / "out_hipic/0.tif");
  ASSERT_EQ(a.samples.size(), b.samples.size());
  double diff = 0, spread = 0, mean = 0;
  for (float v : a.samples) mean += v;
  mean /= static_cast<double>(a.samples.size());
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    diff += (a.samples[i] - b.samples[i]) * static_cast<double>(a.samples[i] - b.samples[i]);
    spread += (a.samples[i] - mean) * (a.samples[i] - mean);
  }
  EXPECT_LT(std::sqrt(diff / spread), 0.01);
}

}  // namespace

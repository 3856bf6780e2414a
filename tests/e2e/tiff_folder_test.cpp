// TIFF projection folders through the programs: the same counts as a HiPic
// directory give the same bytes (slices, standard output, centres) in every layout a
// folder may have, and a folder the reader refuses ends the run with its one line
// before any slice is written.
#include <filesystem>
#include <functional>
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
#include "tools/acq/tiff_folder.h"

namespace {

namespace fs = std::filesystem;

struct FolderLayout {
  const char* name;
  acq::TiffLayout layout;
};

const FolderLayout kFolderLayouts[] = {
    {"u16_one_strip", acq::MakeTiffLayout(false, false, false, 0, 0, 1)},
    {"f32_big_endian_tiles_multipage", acq::MakeTiffLayout(true, true, true, 0, 16, 1)},
    {"u16_big_endian_lzw_strips", acq::MakeTiffLayout(false, true, false, 3, 0, 5)},  // 5: LZW
    {"f32_deflate_rows", acq::MakeTiffLayout(true, false, false, 1, 0, 8)},           // 8: deflate
};

class TiffFolderRuns : public testing::Test {
 protected:
  // A noisy 36 x 7 scan of 40 views with a drifting I0, on the folder's clock: one
  // dark, one flat before the views and one after.
  static acq::Acquisition Scan() {
    acq::Acquisition a = ObjectScan(36, 7, 40);
    a.noise_seed = 11;
    a.noise_sigma = 30;
    a.i0_slope = 40;
    return acq::OnFrameClock(a, Folder());
  }
  static acq::TiffFolder Folder() {
    acq::TiffFolder f;
    f.darks = 1;
    f.flats_before = 1;
    return f;
  }
  void SetUp() override {
    fs::create_directory(hipic);
    acq::WriteAcquisition(hipic, Scan());
  }
  std::string WriteFolder(const FolderLayout& l, bool angles = false) {
    const std::string dir = tmp / l.name;
    fs::create_directory(dir);
    acq::TiffFolder f = Folder();
    f.layout = l.layout;
    f.angles = angles;
    acq::WriteTiffFolder(dir, Scan(), f);
    return dir;
  }
  Outcome Run(const std::string& program, const std::string& dir, const std::vector<std::string>& middle,
              const std::map<std::string, std::optional<std::string>>& env = {}) {
    RunOptions options;
    options.env = env;
    return RunReconstruction(program, dir, middle, tmp / "out", options);
  }
  TempDir tmp;
  std::string hipic = tmp / "hipic";
};

// The runs compared: whole volumes, a drift and a range, both programs; the centre
// finder's two forms.
struct Form {
  const char* program;
  std::vector<std::string> middle;
  std::map<std::string, std::optional<std::string>> env;
};

const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {"quelmo", {"1", "17.8", "0"}, {}},
      {"quelmo_ii", {"1", "17.8", "0"}, {}},
      {"quelmo", {"1", "17.8", "-1.5", "2", "6", "30"}, {{"CBP_THREADS", "3"}}},
      {"quelmo_ii", {"1", "17.8", "0"}, {{"QUELMO_CORES", "2"}}},
      {"quelmo_centre", {"3"}, {}},
      {"quelmo_centre", {"4", "17", "18.5", "0.25"}, {}},
  };
  return forms;
}

TEST_F(TiffFolderRuns, SameCountsAsHiPicGiveTheSameBytes) {
  std::vector<Outcome> want;
  for (const Form& f : Forms()) {
    want.push_back(Run(f.program, hipic, f.middle, f.env));
    ASSERT_EQ(0, want.back().run.status) << f.program << " " << want.back().run.err;
    ASSERT_FALSE(want.back().files.empty()) << f.program;
  }
  for (const FolderLayout& l : kFolderLayouts) {
    const std::string dir = WriteFolder(l);
    for (std::size_t i = 0; i < Forms().size(); ++i) {
      const Form& f = Forms()[i];
      const Outcome got = Run(f.program, dir, f.middle, f.env);
      EXPECT_EQ(want[i].run.status, got.run.status) << l.name << " " << f.program << " " << i;
      EXPECT_EQ(want[i].run.out, got.run.out) << l.name << " " << f.program << " " << i;
      EXPECT_EQ(want[i].run.err, got.run.err) << l.name << " " << f.program << " " << i;
      EXPECT_TRUE(want[i].files == got.files) << l.name << " " << f.program << " " << i;
    }
  }
}

// An angles.txt of the equally spaced half turn (view j at j * 180 / M degrees) is
// the run without one: RA0 adds to its first angle.
TEST_F(TiffFolderRuns, AnglesOfTheHalfTurnAreTheRunWithout) {
  const Outcome want = Run("quelmo", hipic, {"1", "17.8", "12"});
  ASSERT_EQ(0, want.run.status) << want.run.err;
  const Outcome got = Run("quelmo", WriteFolder(kFolderLayouts[0], true), {"1", "17.8", "12"});
  EXPECT_EQ(want.run.out, got.run.out);
  EXPECT_EQ(want.run.err, got.run.err);
  EXPECT_TRUE(want.files == got.files);
}

struct Refused {
  const char* name;
  std::function<void(const std::string& dir)> spoil;  // on a good folder
  std::string line;                                   // after "dir/"
};

const Refused kRefused[] = {
    {"eight_bit_view",
     [](const std::string& d) {
       acq::TiffLayout eight;
       eight.bits = 8;
       acq::WriteTiffPages(d + "/tomo/tomo_000007.tif", {std::vector<std::uint16_t>(36 * 7, 1)}, 36, 7, eight);
     },
     "tomo/tomo_000007.tif : bad image type."},
    {"flat_not_a_tiff", [](const std::string& d) { acq::WriteBytes(d + "/flats2/flat_000000.tif", "MM\0*"); },
     "flats2/flat_000000.tif : bad TIFF file."},
    {"no_darks", [](const std::string& d) { fs::remove_all(d + "/darks"); }, "darks/*.tif : file not found."},
    {"angles_short", [](const std::string& d) { acq::WriteBytes(d + "/angles.txt", "0\n4.5\n"); },
     "angles.txt : 2 angles for 40 views."},
};

TEST_F(TiffFolderRuns, RefusedFolderEndsTheRunWithItsLineAndNoSlice) {
  for (const Refused& r : kRefused) {
    const std::string dir = tmp / r.name;
    fs::create_directory(dir);
    acq::WriteTiffFolder(dir, Scan(), Folder());
    r.spoil(dir);
    for (const char* program : {"quelmo", "quelmo_ii", "quelmo_centre"}) {
      const Outcome o = program == std::string("quelmo_centre") ? Run(program, dir, {"3"})
                                                               : Run(program, dir, {"1", "17.8", "0"});
      EXPECT_EQ(1, o.run.status) << r.name << " " << program;
      EXPECT_EQ(dir + "/" + r.line + "\n", o.run.err) << r.name << " " << program;
      EXPECT_EQ("", o.run.out) << r.name << " " << program;
      EXPECT_TRUE(o.files.empty()) << r.name << " " << program;
    }
  }
}

}  // namespace

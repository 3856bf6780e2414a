// The TIFF projection folder as a view source: what it serves (sizes, views and
// their times, reference frames and theirs, recorded angles, counts as written),
// and the one line of each folder it refuses.
#include "input/tiff_folder.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/acquisition_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"
#include "tools/acq/tiff_folder.h"

namespace {

// A 9-by-4 image with 5 views, as the first test asserts.
acq::Acquisition Small() { return MakeScan(9, 4, 5, 4.2, {acq::Ellipse{0, 0, 3, 2, 10, 0.05}}); }

// Reads every row of view v, or of frame v when frame is set. The stride is Width, so the rows
// land packed in row-major order. A failed read puts its message into the test output.
std::vector<float> ReadView(const ViewSource& s, int v, bool frame = false) {
  std::vector<float> out(static_cast<std::size_t>(s.Width()) * static_cast<std::size_t>(s.Height()));
  std::string failure;
  const bool ok = frame ? s.ReadFrameRows(v, 0, s.Height(), {}, out.data(), static_cast<std::size_t>(s.Width()), &failure)
                        : s.ReadViewRows(v, 0, s.Height(), {}, out.data(), static_cast<std::size_t>(s.Width()), &failure);
  EXPECT_TRUE(ok) << failure;
  return out;
}

// Sources serve counts as floats. Widening the fixture's 16-bit pixels gives the exact values to
// compare with.
std::vector<float> AsFloats(const std::vector<std::uint16_t>& v) { return std::vector<float>(v.begin(), v.end()); }

TEST(TiffFolder, ServesTheCountsTimesAndAnglesWritten) {
  TempDir tmp;
  const acq::Acquisition a = Small();
  acq::TiffFolder folder;
  folder.darks = 2;
  folder.flats_before = 1;  // one flat before, one after (flats2/)
  folder.angles = true;
  acq::WriteTiffFolder(tmp.path(), a, folder);
  const std::unique_ptr<ViewSource> s = OpenTiffFolder(tmp.path().c_str());
  ASSERT_EQ(9, s->Width());
  ASSERT_EQ(4, s->Height());
  ASSERT_EQ(5, s->Views());
  for (int v = 0; v < 5; ++v) {
    // Views are timed 0, 1, 2, 3, 4 by their index.
    EXPECT_EQ(v, s->ViewTime(v));
    EXPECT_EQ(AsFloats(acq::ViewPixels(a, v)), ReadView(*s, v)) << v;
  }
  // Darks and flats/ together before the views, flats2/ after them.
  ASSERT_EQ(4, s->Frames());
  const FrameKind kinds[] = {FrameKind::kDark, FrameKind::kDark, FrameKind::kFlat, FrameKind::kFlat};
  // Frames before the views carry time -1. The flat in flats2/ has time 5, one past the last
  // view's 4.
  const double times[] = {-1, -1, -1, 5};
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(kinds[f], s->Frame(f).kind) << f;
    EXPECT_EQ(times[f], s->Frame(f).time) << f;
  }
  // Frame 1 is the second dark, and both darks hold the dark pixels. Frames 2 and 3 are the flats
  // before and after, holding the first and second I0 images.
  EXPECT_EQ(AsFloats(acq::DarkPixels(a)), ReadView(*s, 1, true));
  EXPECT_EQ(AsFloats(acq::I0Pixels(a, 0)), ReadView(*s, 2, true));
  EXPECT_EQ(AsFloats(acq::I0Pixels(a, 1)), ReadView(*s, 3, true));
  ASSERT_EQ(5u, s->RecordedAngles().size());
  // Recorded angles are 36 degrees apart: 0, 36, 72, 108, 144.
  for (int v = 0; v < 5; ++v) EXPECT_EQ(v * 36.0, s->RecordedAngles()[static_cast<std::size_t>(v)]) << v;
}

TEST(TiffFolder, MultipageFloatBigEndianServesTheSameCounts) {
  TempDir tmp;
  const acq::Acquisition a = Small();
  acq::TiffFolder folder;
  folder.flats_before = 2;  // no flats2/
  folder.layout.f32 = true;
  folder.layout.big_endian = true;
  folder.layout.multipage = true;
  acq::WriteTiffFolder(tmp.path(), a, folder);
  const std::unique_ptr<ViewSource> s = OpenTiffFolder(tmp.path().c_str());
  ASSERT_EQ(5, s->Views());
  // With flats_before 2 and no flats2/, there are 3 frames. Frame 2 is the second flat, which
  // holds the second I0 image.
  ASSERT_EQ(3, s->Frames());
  // No angles.txt is written, so no angles are recorded.
  EXPECT_TRUE(s->RecordedAngles().empty());
  for (int v = 0; v < 5; ++v) EXPECT_EQ(AsFloats(acq::ViewPixels(a, v)), ReadView(*s, v)) << v;
  EXPECT_EQ(AsFloats(acq::I0Pixels(a, 1)), ReadView(*s, 2, true));
}

TEST(TiffFolder, ViewThatCannotBeReadGivesItsFileLine) {
  TempDir tmp;
  acq::WriteTiffFolder(tmp.path(), Small(), acq::TiffFolder{});
  const std::unique_ptr<ViewSource> s = OpenTiffFolder(tmp.path().c_str());
  // Removed after the folder was opened, so the failure shows up at read time. It is returned
  // through failure rather than ending the run.
  std::filesystem::remove(tmp / "tomo/tomo_000003.tif");
  std::vector<float> out(9);
  std::string failure;
  EXPECT_FALSE(s->ReadViewRows(3, 0, 1, {}, out.data(), 9, &failure));
  EXPECT_EQ(tmp / "tomo/tomo_000003.tif : data read error.", failure);
}

struct BadFolder {
  const char* name;
  // Applied to a freshly written default folder, so each case spoils exactly one thing.
  std::function<void(const std::string& root)> spoil;  // on a good folder
  std::string line;                                    // after "root/"
};

const BadFolder kBadFolders[] = {
    {"no_darks", [](const std::string& r) { std::filesystem::remove_all(r + "/darks"); }, "darks/*.tif : file not found."},
    {"empty_flats",
     [](const std::string& r) { std::filesystem::remove(r + "/flats/flat_000000.tif"); },
     "flats/*.tif : file not found."},
    {"dark_of_another_size",
     [](const std::string& r) {
       // A 3-by-4 page, 12 counts, where the views are 9 by 4.
       acq::WriteTiffPages(r + "/darks/dark_000000.tif", {std::vector<std::uint16_t>(12)}, 3, 4, {});
     },
     "darks/dark_000000.tif : image size not match."},
    {"angles_short", [](const std::string& r) { acq::WriteBytes(r + "/angles.txt", "0\n36\n72\n108\n"); },
     "angles.txt : 4 angles for 5 views."},
    {"angles_not_numbers", [](const std::string& r) { acq::WriteBytes(r + "/angles.txt", "0\n36\n72 deg\n108\n144\n"); },
     "angles.txt : bad angle on line 3."},
    {"angles_a_folder", [](const std::string& r) { std::filesystem::create_directory(r + "/angles.txt"); },
     "angles.txt : file not open."},
};

class BadFolders : public testing::TestWithParam<BadFolder> {};

TEST_P(BadFolders, EndWithTheLineNamingTheFile) {
  TempDir tmp;
  acq::WriteTiffFolder(tmp.path(), Small(), acq::TiffFolder{});
  // The spoil runs between writing and opening, so the folder was valid before it.
  GetParam().spoil(tmp.path());
  // The child process must exit with code 1, and its stderr must be exactly the root, a slash, the
  // case's line and a newline.
  EXPECT_EXIT(OpenTiffFolder(tmp.path().c_str()), testing::ExitedWithCode(1),
              testing::Eq(tmp.path() + "/" + GetParam().line + "\n"));
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(TiffFolder, BadFolders, testing::ValuesIn(kBadFolders),
                         [](const testing::TestParamInfo<BadFolder>& info) { return std::string(info.param.name); });

}  // namespace

// The driver's arithmetic: accepted arguments and what they give, the rows kept,
// the vertical shift, file names, and the projection store against -ln computed
// here from the reader's own output.
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/projection_store.h"
#include "driver/run_params.h"
#include "driver/slice_loop.h"
#include "input/rhp.h"
#include "input/scan.h"
#include "tests/support/scan_fixture.h"
#include "tests/support/reader_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

RunParams Check(std::vector<const char*> words, int width = 10, int height = 100, int nviews = 4) {
  words.insert(words.begin(), {"quelmo", "acq"});
  words.push_back("out");
  return CheckRunParameters(static_cast<int>(words.size()), words.data(), width, height, nviews);
}

TEST(RunParameters, AcceptedArgumentsAndWhatTheyGive) {
  RunParams p = Check({"1e-9", "0.5", "90"}, /*width=*/2);  // smallest Dr, RC inside a 2-pixel row
  EXPECT_EQ(1e-9, p.Dr);
  EXPECT_EQ(0.5, p.RC);
  EXPECT_EQ(3.141592653589793 / 2, p.t0);
  EXPECT_EQ(100, p.nslices);
  EXPECT_EQ(0, p.layer1);
  EXPECT_EQ(99, p.layer2);
  EXPECT_EQ(2, p.ndigits);
  EXPECT_EQ("out", p.outdir);

  struct DzCase {
    const char* dz;
    int nslices;
  };
  for (const DzCase& c : {DzCase{"0", 100}, DzCase{"2.3", 103}, DzCase{"-2.3", 103}, DzCase{"3", 103},
                          DzCase{"99", 199}, DzCase{"-0.2", 101}}) {
    p = Check({"1", "4.5", c.dz, "-720"});
    EXPECT_EQ(c.nslices, p.nslices) << c.dz;
    EXPECT_EQ(c.nslices - 1, p.layer2) << c.dz;
    EXPECT_EQ(-4 * 3.141592653589793, p.t0);
  }
  p = Check({"1", "4.5", "0.3", "100", "100", "0"});  // slice past the last row
  EXPECT_EQ(100, p.layer1);
  EXPECT_EQ(100, p.layer2);
  EXPECT_EQ(3, p.ndigits);
  p = Check({"1", "4.5", "5", "5", "0"});
  EXPECT_EQ(5, p.layer1);
  EXPECT_EQ(5, p.layer2);
}

TEST(RunParameters, NoRowsAndNoRangeIsABadRange) {
  EXPECT_EXIT(Check({"1", "4.5", "0"}, 10, /*height=*/0), testing::ExitedWithCode(1),
              testing::Eq("bad slice range.\n"));
}

TEST(SliceNumbering, DigitsFollowTheSliceCount) {
  const int counts[] = {1, 10, 11, 100, 101, 1000, 1001, 131070};
  const int digits[] = {1, 1, 2, 2, 3, 3, 4, 6};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(digits[i], DigitCount(counts[i])) << counts[i];
}

TEST(SliceNumbering, FileNamesKeepTheDirectoryVerbatim) {
  char name[kNameSize];
  ASSERT_TRUE(SliceFileName("out", 4, 7, name, sizeof name));
  EXPECT_STREQ("out/0007.tif", name);
  ASSERT_TRUE(SliceFileName("out/", 1, 7, name, sizeof name));
  EXPECT_STREQ("out//7.tif", name);
  ASSERT_TRUE(SliceFileName("o%s%n", 6, 123456, name, sizeof name));
  EXPECT_STREQ("o%s%n/123456.tif", name);
  // The name and its zero fill the buffer exactly; one byte more is refused.
  const std::string fits(kNameSize - 1 - 9, 'd');
  ASSERT_TRUE(SliceFileName(fits, 4, 7, name, sizeof name));
  EXPECT_EQ(fits + "/0007.tif", name);
  EXPECT_FALSE(SliceFileName(fits + "d", 4, 7, name, sizeof name));
}

struct KeptCase {
  int layer1, layer2;
  double dz;
  int height;
  int kfirst, klast, nkept;
};

TEST(KeptRows, RowsTheRangeNeeds) {
  const KeptCase cases[] = {
      {0, 99, 0, 100, 0, 99, 100},      // everything
      {5, 7, 2, 100, 3, 7, 5},          // floor(0.5 - 2) = -2, one row more for the rounding
      {5, 7, -2, 100, 3, 7, 5},         // the sign of Dz does not matter
      {100, 100, 0.3, 100, 100, 99, 0}, // past the last row: nothing kept
      {0, 102, 2.5, 100, 0, 99, 100},   // never below row 0
      {5, 7, 0.5, 100, 5, 7, 3},        // |Dz| <= 0.5 never shifts
      {5, 7, 0.51, 100, 4, 7, 4},
  };
  for (const KeptCase& c : cases) {
    const KeptRows k = WorkOutKeptRows(c.layer1, c.layer2, c.dz, c.height);
    EXPECT_EQ(c.kfirst, k.kfirst) << c.layer1 << " " << c.dz;
    EXPECT_EQ(c.klast, k.klast) << c.layer1 << " " << c.dz;
    EXPECT_EQ(c.nkept, k.nkept) << c.layer1 << " " << c.dz;
  }
}

TEST(VerticalShift, RoundsTheDriftHalvesUp) {
  const std::vector<int> up = {0, 0, -1, -1}, down = {-2, -1, -1, 0}, none = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(up[j], ViewShift(2, 4, j)) << j;
    EXPECT_EQ(down[j], ViewShift(-2, 4, j)) << j;
    EXPECT_EQ(none[j], ViewShift(0, 4, j)) << j;
  }
}

TEST(MinusLog, ZeroWhereTheTransmissionIsNotPositive) {
  EXPECT_EQ(0.0f, MinusLog(0.0f));
  EXPECT_EQ(0.0f, MinusLog(-0.5f));
  EXPECT_EQ(0.0f, MinusLog(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(0.0f, MinusLog(1.0f));
  EXPECT_EQ(static_cast<float>(-std::log(2.0)), MinusLog(2.0f));  // brighter than I0: negative
  EXPECT_EQ(static_cast<float>(-std::log(static_cast<double>(0.3f))), MinusLog(0.3f));
}

class Store : public testing::Test {
 protected:
  void SetUp() override {
    ClearReaderEnvironment();
    a = MakeScan(7, 9, 5, 3.2, {acq::Ellipse{0.5, 0.2, 2.5, 1.5, 30, 0.3, 2, 6}});
    a.dz = 1.5;
    a.noise_seed = 3;
    a.noise_sigma = 40;
    acq::WriteAcquisition(tmp.path(), a);
  }
  acq::Acquisition a;
  TempDir tmp;
};

TEST_F(Store, HoldsMinusLogOfTheKeptRowsOfEveryView) {
  // Reference: every view read on its own, -ln formed here.
  std::vector<std::vector<float>> views;
  {
    HiPicScan s;
    InitReadHiPic(tmp.path().c_str(), &s);
    for (int j = 0; j < s.nviews; ++j) {
      ReadHiPic(&s, j);
      views.emplace_back(s.trans[0], s.trans[0] + 63);
    }
    TermReadHiPic(&s);
  }
  const std::unique_ptr<Scan> scan = OpenTestScan(tmp.path());
  const Scan& s = *scan;
  const KeptRows kept = WorkOutKeptRows(4, 6, a.dz, s.height());
  ASSERT_EQ(3, kept.kfirst);  // floor(0.5 - 1.5) = -1
  ASSERT_EQ(6, kept.klast);
  ProjectionStore store(kept, a.dz, s.views(), s.width());
  store.Fill(s, /*nthreads=*/2, MinusLnRow);
  for (int r = 0; r < kept.nkept; ++r)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 7; ++k) {
        const float v = views[j][(kept.kfirst + r) * 7 + k];
        const float want = v > 0 ? static_cast<float>(-std::log(static_cast<double>(v))) : 0.0f;
        ASSERT_EQ(want, store.Row(r, j)[k]) << r << " " << j << " " << k;
      }
  // The rows lie in one block, kept row r of view j at run r * nviews + j.
  EXPECT_EQ(store.Row(0, 0) + (2 * 5 + 3) * 7, store.Row(2, 3));

  // Gathering: slice i takes row i + s(j); rows outside the store are zeros.
  std::vector<float> block(5 * 7);
  std::vector<float*> P;
  for (int j = 0; j < 5; ++j) P.push_back(block.data() + j * 7);
  for (int i : {0, 4, 6, 8}) {
    store.Gather(i, P.data());
    for (int j = 0; j < 5; ++j) {
      const int row = i + ViewShift(a.dz, 5, j);
      for (int k = 0; k < 7; ++k) {
        const float want = row >= 3 && row <= 6 ? store.Row(row - 3, j)[k] : 0.0f;
        ASSERT_EQ(want, P[j][k]) << i << " " << j << " " << k;
      }
    }
  }
}

TEST_F(Store, EmptyStoreStillReadsEveryView) {
  const std::unique_ptr<Scan> scan = OpenTestScan(tmp.path());
  const Scan& s = *scan;
  const KeptRows kept = WorkOutKeptRows(9, 9, 0.3, s.height());
  ASSERT_EQ(0, kept.nkept);
  ProjectionStore store(kept, 0.3, s.views(), s.width());
  // A view that cannot be read still ends the run, though no row of it is kept.
  acq::WriteBytes(tmp / "q0006.img", std::string(64, '\0').replace(0, 2, "IM"));
  EXPECT_EXIT(store.Fill(s, 1, MinusLnRow), testing::ExitedWithCode(1),
              testing::Eq(tmp.path() + "/q0006.img : data read error.\n"));
}

}  // namespace

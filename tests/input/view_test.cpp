// View normalisation: the I0 pair and weight, the per-pixel formula with its zero
// cases, and whole views against values computed here from the fixture's pixels.
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "input/rhp.h"
#include "input/rhp_internal.h"
#include "tests/support/reader_env.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

struct PairCase {
  std::vector<double> times;
  double t;
  int k;
  double w;
};

TEST(I0Pair, SearchDownwardUnclampedWeight) {
  const PairCase cases[] = {
      {{10, 20, 30}, 5, 0, -0.5},   // before the first: extrapolated from the first pair
      {{10, 20, 30}, 25, 1, 0.5},
      {{10, 20, 30}, 35, 1, 1.5},   // after the last: extrapolated from the last pair
      {{10, 20, 30}, 20, 1, 0.0},   // on an inner reference: that pair, weight 0
      {{10, 20}, 20, 0, 1.0},
      {{10, 20, 30, 40}, 10, 0, 0.0},
      {{10, 20, 30, 40}, 39, 2, 0.9},
  };
  for (const auto& c : cases) {
    std::vector<LogEntry> i0;
    for (double t : c.times) i0.push_back(LogEntry{0, t, 0, 0});
    int k = -1;
    double w = 0;
    rhp::ChooseI0Pair(i0.data(), static_cast<int>(i0.size()), c.t, &k, &w);
    EXPECT_EQ(c.k, k) << c.t;
    EXPECT_EQ((c.t - c.times[k]) / (c.times[k + 1] - c.times[k]), w) << c.t;
    EXPECT_NEAR(c.w, w, 1e-15) << c.t;
  }
}

TEST(I0Pair, EqualReferenceTimesGiveWeightZero) {
  // One I0 image with large equal log times: t - 1e-9 and t + 1e-9 round to t.
  const double t = 1e12;
  const LogEntry i0[2] = {{0, t - 1e-9, 0, 0}, {0, t + 1e-9, 0, 0}};
  ASSERT_EQ(i0[0].time, i0[1].time);
  int k = -1;
  double w = 1;
  rhp::ChooseI0Pair(i0, 2, t, &k, &w);
  EXPECT_EQ(0, k);
  EXPECT_EQ(0.0, w);
}

float Expected(double v, double d, double a, double b, double w) {
  const double r = a * (1.0 - w) + b * w - d;
  if (!(r > 0)) return 0.0f;
  const double n = v - d;
  return n > 0 ? static_cast<float>(n / r) : 0.0f;
}

TEST(Normalise, PerPixelFormulaAndZeroCases) {
  struct Px {
    std::uint16_t v, d, a, b;
  };
  const double w = 0.3;
  const std::vector<Px> px = {
      {1000, 100, 2000, 3000, },  // ordinary
      {100, 100, 2000, 3000},     // view equals dark: 0
      {50, 100, 2000, 3000},      // view below dark: 0
      {1000, 100, 100, 100},      // reference equals dark: 0, not infinity
      {1000, 100, 50, 60},        // reference below dark: 0
      {65535, 0, 1, 1},           // brighter than the reference: above 1
      {7, 3, 5, 65535},
  };
  std::vector<unsigned char> bytes(px.size() * 4);
  std::vector<std::uint16_t> d, a, b;
  for (std::size_t i = 0; i < px.size(); ++i) {
    std::memcpy(bytes.data() + 2 * i, &px[i].v, 2);
    d.push_back(px[i].d);
    a.push_back(px[i].a);
    b.push_back(px[i].b);
  }
  rhp::NormaliseInPlace(bytes.data(), px.size(), d.data(), a.data(), b.data(), w);
  for (std::size_t i = 0; i < px.size(); ++i) {
    float got;
    std::memcpy(&got, bytes.data() + 4 * i, 4);
    EXPECT_EQ(Expected(px[i].v, px[i].d, px[i].a, px[i].b, w), got) << i;
  }
  float first, above;
  std::memcpy(&first, bytes.data(), 4);
  std::memcpy(&above, bytes.data() + 20, 4);
  EXPECT_EQ(static_cast<float>(900.0 / (2000 * 0.7 + 3000 * 0.3 - 100)), first);
  EXPECT_EQ(65535.0f, above);
}

class Views : public testing::Test {
 protected:
  void SetUp() override {
    ClearReaderEnvironment();
  }
  // Checks every pixel of every view against the formula applied to the fixture's
  // own pixels, the pair and weight found here by a linear search.
  void CheckAllViews(const acq::Acquisition& a) {
    const acq::WrittenAcquisition w = acq::WriteAcquisition(tmp.path(), a);
    HiPicScan s;
    InitReadHiPic(tmp.path().c_str(), &s);
    std::vector<double> times = a.i0_times;
    std::vector<std::vector<std::uint16_t>> refs;
    for (std::size_t k = 0; k < times.size(); ++k) refs.push_back(acq::I0Pixels(a, static_cast<int>(k)));
    for (int j = 0; j < a.nviews; ++j) {
      ReadHiPic(&s, j);
      const double t = a.view_times[j];
      std::size_t k = 0;
      for (std::size_t i = 1; i + 1 < times.size(); ++i)
        if (times[i] <= t) k = i;
      const double wk = (t - times[k]) / (times[k + 1] - times[k]);
      const std::vector<std::uint16_t> v = acq::ViewPixels(a, j);
      for (int r = 0; r < a.height; ++r)
        for (int c = 0; c < a.width; ++c) {
          const std::size_t i = static_cast<std::size_t>(r) * a.width + c;
          ASSERT_EQ(Expected(v[i], w.dark[i], refs[k][i], refs[k + 1][i], wk), s.trans[r][c])
              << "view " << j << " row " << r << " col " << c;
        }
    }
    TermReadHiPic(&s);
  }
  TempDir tmp;
};

acq::Acquisition Drifting(int width, int height) {
  acq::Acquisition a;
  a.width = width;
  a.height = height;
  a.nviews = 4;
  a.rc = width / 2.0;
  a.phantom = {acq::Ellipse{0.3, 0, width / 3.0, 1.0, 20, 0.4}};
  a.i0_times = {10, 20, 30};
  a.view_times = {5, 25, 35, 20};
  a.i0_slope = 150;
  a.noise_seed = 7;
  a.noise_sigma = 30;
  return a;
}

TEST_F(Views, MatchFormulaWithInterpolatedReference) { CheckAllViews(Drifting(9, 5)); }
TEST_F(Views, OnePixelWide) { CheckAllViews(Drifting(1, 4)); }
TEST_F(Views, OneRowHigh) { CheckAllViews(Drifting(7, 1)); }

TEST_F(Views, ReadingTwiceGivesTheSameImage) {
  acq::Acquisition a = Drifting(5, 3);
  acq::WriteAcquisition(tmp.path(), a);
  HiPicScan s;
  InitReadHiPic(tmp.path().c_str(), &s);
  ReadHiPic(&s, 2);
  std::vector<float> first(s.trans[0], s.trans[0] + 15);
  ReadHiPic(&s, 0);
  ReadHiPic(&s, 2);
  EXPECT_EQ(0, std::memcmp(first.data(), s.trans[0], 15 * sizeof(float)));
  TermReadHiPic(&s);
}

TEST_F(Views, SingleI0NormalisesEveryView) {
  acq::Acquisition a = Drifting(5, 2);
  a.i0_times = {15};
  a.i0_slope = 0;
  const acq::WrittenAcquisition w = acq::WriteAcquisition(tmp.path(), a);
  HiPicScan s;
  InitReadHiPic(tmp.path().c_str(), &s);
  const std::vector<std::uint16_t> ref = acq::I0Pixels(a, 0);
  for (int j = 0; j < a.nviews; ++j) {
    ReadHiPic(&s, j);
    const std::vector<std::uint16_t> v = acq::ViewPixels(a, j);
    for (int i = 0; i < 10; ++i) {
      const double r = ref[i] - static_cast<double>(w.dark[i]);
      const double n = v[i] - static_cast<double>(w.dark[i]);
      EXPECT_EQ(n > 0 ? static_cast<float>(n / r) : 0.0f, s.trans[0][i]);
    }
  }
  TermReadHiPic(&s);
}

TEST_F(Views, CommentsOfAnyLengthGiveTheSameViews) {
  // The same acquisition with a comment in every file (dark, I0 images, views)
  // must give the views it gives without one, bit for bit, whole and row by row.
  // 513 (bytes 01 02) read in the wrong byte order is 258: the pixels would be
  // taken 255 bytes early, inside the file. 1 read so is 256: every file would
  // look short. 4093 puts the pixels on the file's second page.
  const acq::Acquisition plain = Drifting(9, 5);
  const std::size_t cells = 9 * 5;
  std::vector<std::vector<float>> want;
  {
    acq::WriteAcquisition(tmp.path(), plain);
    HiPicScan s;
    InitReadHiPic(tmp.path().c_str(), &s);
    for (int j = 0; j < plain.nviews; ++j) {
      ReadHiPic(&s, j);
      want.emplace_back(s.trans[0], s.trans[0] + cells);
    }
    TermReadHiPic(&s);
  }
  for (std::uint16_t length : {513, 1, 4093}) {
    TempDir dir;
    acq::Acquisition a = plain;
    a.comment_length = length;
    acq::WriteAcquisition(dir.path(), a);
    HiPicScan s;
    InitReadHiPic(dir.path().c_str(), &s);
    std::vector<std::uint16_t> raw(3 * 9);
    std::vector<float> rows(3 * 9);
    for (int j = 0; j < a.nviews; ++j) {
      ReadHiPic(&s, j);
      ASSERT_EQ(0, std::memcmp(want[j].data(), s.trans[0], cells * sizeof(float)))
          << "comment " << length << " view " << j;
      ASSERT_TRUE(ReadHiPicRows(&s, j, 1, 3, raw.data(), rows.data(), 9)) << "comment " << length;
      ASSERT_EQ(0, std::memcmp(want[j].data() + 9, rows.data(), rows.size() * sizeof(float)))
          << "comment " << length << " view " << j << ", rows 1 to 3";
    }
    TermReadHiPic(&s);
  }
}

TEST_F(Views, IndexOutOfRangeIsRefused) {
  acq::Acquisition a = Drifting(3, 2);
  acq::WriteAcquisition(tmp.path(), a);
  HiPicScan s;
  InitReadHiPic(tmp.path().c_str(), &s);
  EXPECT_EXIT(ReadHiPic(&s, 4), testing::ExitedWithCode(1), testing::Eq("4 : bad sequence number.\n"));
  EXPECT_EXIT(ReadHiPic(&s, -1), testing::ExitedWithCode(1), testing::Eq("-1 : bad sequence number.\n"));
  TermReadHiPic(&s);
}

}  // namespace

// View normalisation: the I0 pair and weight, the per-pixel step with its zero
// cases against values worked out by hand, and whole views against that step fed
// with the fixture's pixels and the pair and weight found here.
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "input/hipic_source.h"
#include "input/normalise_row.h"
#include "input/pixel_order.h"
#include "input/references.h"
#include "input/rhp.h"
#include "input/rhp_internal.h"
#include "input/scan.h"
#include "tests/support/reader_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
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
  // Every weight is a quotient the division rounds to exactly the literal (9 / 10
  // to the double nearest 0.9), so each is compared exactly.
  for (const auto& c : cases) {
    const std::vector<double> i0(c.times.begin(), c.times.end());
    const HiPicPair pair = ChooseHiPicPair(i0, c.t);
    EXPECT_EQ(c.k, pair.k) << c.t;
    EXPECT_EQ(c.w, pair.w) << c.t;
  }
}

TEST(I0Pair, EqualReferenceTimesGiveWeightZero) {
  // One I0 image with large equal log times: t - 1e-9 and t + 1e-9 round to t.
  const double t = 1e12;
  const double i0[2] = {t - 1e-9, t + 1e-9};
  ASSERT_EQ(i0[0], i0[1]);
  const HiPicPair pair = ChooseHiPicPair(i0, t);
  EXPECT_EQ(0, pair.k);
  EXPECT_EQ(0.0, pair.w);
}

// Widens the view's pixels v with the dark and I0 pixels d, a, b at weight w.
std::vector<float> Normalised(const std::vector<std::uint16_t>& v, const std::vector<std::uint16_t>& d,
                              const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b,
                              double w) {
  // The counts as a source serves them: the same whole numbers, as floats.
  const auto floats = [](const std::vector<std::uint16_t>& p) { return std::vector<float>(p.begin(), p.end()); };
  std::vector<float> out = floats(v);
  const std::vector<float> df = floats(d), af = floats(a), bf = floats(b);
  NormaliseRow(out.data(), out.size(), ReferenceBlend{df.data(), df.data(), 0.0},
               ReferenceBlend{af.data(), bf.data(), w}, 0);
  return out;
}

TEST(Normalise, PerPixelFormulaAndZeroCases) {
  struct Px {
    std::uint16_t v, d, a, b;
    float want;  // (v - d) / (a 0.7 + b 0.3 - d), worked out by hand
  };
  const Px px[] = {
      {1000, 100, 2000, 3000, static_cast<float>(900.0 / 2200)},  // ordinary
      {100, 100, 2000, 3000, 0},    // view equals dark: 0
      {50, 100, 2000, 3000, 0},     // view below dark: 0
      {1000, 100, 100, 100, 0},     // reference equals dark: 0, not infinity
      {1000, 100, 50, 60, 0},       // reference below dark: 0
      {65535, 0, 1, 1, 65535},      // brighter than the reference: above 1
      {7, 3, 5, 65535, static_cast<float>(4.0 / 19661)},  // 3.5 + 19660.5 - 3
  };
  std::vector<std::uint16_t> v, d, a, b;
  for (const Px& p : px) {
    v.push_back(p.v);
    d.push_back(p.d);
    a.push_back(p.a);
    b.push_back(p.b);
  }
  const std::vector<float> got = Normalised(v, d, a, b, 0.3);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(px[i].want, got[i]) << i;
}

// HiPic pixels are little-endian on every host: the bytes 34 12 are the value 0x1234.
TEST(PixelOrder, FileBytesAreLittleEndian) {
  const unsigned char file[] = {0x34, 0x12, 0xff, 0x00, 0x00, 0xff};
  unsigned char bytes[sizeof file];
  std::memcpy(bytes, file, sizeof file);
  rhp::PixelsToHostOrder(bytes, 3);
  std::uint16_t px[3];
  std::memcpy(px, bytes, sizeof px);
  EXPECT_EQ(0x1234, px[0]);
  EXPECT_EQ(0x00ff, px[1]);
  EXPECT_EQ(0xff00, px[2]);
}

class Views : public testing::Test {
 protected:
  void SetUp() override {
    ClearReaderEnvironment();
  }
  // Checks every pixel of every view against the per-pixel step applied to the
  // fixture's own pixels, the pair and weight found here by a linear search.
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
      const std::vector<float> want = Normalised(acq::ViewPixels(a, j), w.dark, refs[k], refs[k + 1], wk);
      for (int r = 0; r < a.height; ++r)
        for (int c = 0; c < a.width; ++c) {
          const std::size_t i = static_cast<std::size_t>(r) * a.width + c;
          ASSERT_EQ(want[i], s.trans[r][c]) << "view " << j << " row " << r << " col " << c;
        }
    }
    TermReadHiPic(&s);
  }
  TempDir tmp;
};

acq::Acquisition Drifting(int width, int height) {
  acq::Acquisition a = MakeScan(width, height, 4, width / 2.0, {acq::Ellipse{0.3, 0, width / 3.0, 1.0, 20, 0.4}});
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
    const Scan scan(std::make_unique<HiPicSource>(s), s.nviews);
    std::vector<std::byte> raw(3 * scan.ScratchBytesPerRow());
    std::vector<float> rows(3 * 9);
    std::string failure;
    for (int j = 0; j < a.nviews; ++j) {
      ReadHiPic(&s, j);
      ASSERT_EQ(0, std::memcmp(want[j].data(), s.trans[0], cells * sizeof(float)))
          << "comment " << length << " view " << j;
      ASSERT_TRUE(scan.ReadTransmission(j, 1, 3, raw, rows.data(), 9, &failure)) << "comment " << length;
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

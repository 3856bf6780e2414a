// The references built from a source's frames: blocks of frames taken together
// averaged at their mean time, interpolated between blocks and held outside them;
// the HiPic pairs rule kept except where it would extrapolate from a block; and the
// normalisation kernel against its per-pixel definition.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/normalise_row.h"
#include "input/references.h"
#include "input/view_source.h"

namespace {

// A source held in memory: frames of two pixels, pixel c of frame f at value + c.
class MemorySource final : public ViewSource {
 public:
  struct Stored {
    FrameKind kind;
    double time;
    float value;
  };
  MemorySource(std::vector<double> view_times, std::vector<Stored> frames, ReferenceTimeRule rule)
      : view_times_(std::move(view_times)), frames_(std::move(frames)), rule_(rule) {}
  int Width() const override { return 2; }
  int Height() const override { return 1; }
  int Views() const override { return static_cast<int>(view_times_.size()); }
  double ViewTime(int v) const override { return view_times_[v]; }
  std::span<const double> RecordedAngles() const override { return {}; }
  int Frames() const override { return static_cast<int>(frames_.size()); }
  FrameInfo Frame(int f) const override { return FrameInfo{frames_[f].kind, frames_[f].time}; }
  ReferenceTimeRule TimeRule() const override { return rule_; }
  std::size_t ScratchBytesPerRow() const override { return 0; }
  bool ReadViewRows(int, int, int, std::span<std::byte>, float*, std::size_t, std::string*) const override {
    return false;
  }
  bool ReadFrameRows(int f, int, int, std::span<std::byte>, float* out, std::size_t, std::string*) const override {
    out[0] = frames_[f].value;
    out[1] = frames_[f].value + 1;
    return true;
  }

 private:
  std::vector<double> view_times_;
  std::vector<Stored> frames_;
  ReferenceTimeRule rule_;
};

std::vector<double> Views(double first, double last) {
  std::vector<double> t;
  for (double x = first; x <= last; x += 1) t.push_back(x);
  return t;
}

constexpr FrameKind kDark = FrameKind::kDark, kFlat = FrameKind::kFlat;

// The blend's value at pixel 0, as the normalisation forms it.
double At(const ReferenceBlend& b) { return b.a[0] * (1.0 - b.w) + double{b.b[0]} * b.w; }

TEST(References, BlocksAreAveragedInterpolatedAndHeld) {
  // Views every second from 1 to 49; three flats in a burst before them, two after.
  const MemorySource source(Views(1, 49),
                            {{kFlat, 50.01, 300}, {kFlat, 0.0, 100}, {kFlat, 0.02, 130}, {kFlat, 0.01, 110},
                             {kFlat, 50.0, 200}, {kDark, 20, 7}},
                            ReferenceTimeRule::kHeld);
  const References refs(source);
  // Before the first block's mean time (0.01): that block, held.
  for (double t : {-100.0, 0.0}) {
    const ReferenceBlend f = refs.FlatAt(t);
    EXPECT_EQ(f.a, f.b) << t;
    EXPECT_EQ(0.0, f.w) << t;
    EXPECT_EQ(float{340.0 / 3}, f.a[0]) << t;  // (100 + 110 + 130) / 3, rounded to float
    EXPECT_EQ(float{343.0 / 3}, f.a[1]) << t;
  }
  // After the second block (mean 250 at 50.005): held.
  EXPECT_EQ(250.0, At(refs.FlatAt(1e9)));
  EXPECT_EQ(250.0, At(refs.FlatAt(60)));
  // Between: the line between the blocks at the view's time.
  const ReferenceBlend mid = refs.FlatAt(25.0);
  EXPECT_NEAR((25.0 - 0.01) / (50.005 - 0.01), mid.w, 1e-12);
  EXPECT_EQ(float{340.0 / 3}, mid.a[0]);
  EXPECT_EQ(250.0f, mid.b[0]);
  // One dark frame serves every view as it is.
  for (double t : {-5.0, 20.0, 80.0}) {
    const ReferenceBlend d = refs.DarkAt(t);
    EXPECT_EQ(d.a, d.b);
    EXPECT_EQ(0.0, d.w);
    EXPECT_EQ(7.0f, d.a[0]);
  }
}

TEST(References, WhatIsTakenTogether) {
  struct Case {
    const char* name;
    std::vector<double> views;
    std::vector<double> flats;  // values 100, 200, ...
    double first_block;         // the first block's value
  };
  const Case cases[] = {
      {"closer_than_the_view_interval", Views(1, 9), {0.2, 0.6}, 150},
      {"equal_times", Views(1, 9), {0.5, 0.5}, 150},
      {"as_far_apart_as_the_views", Views(1, 9), {-0.5, 0.5}, 100},
      {"a_view_between_them", {0.3, 0.7, 5, 6, 7, 8, 9}, {0.2, 0.6}, 100},
      {"median_not_mean_interval", {1, 2, 3, 4, 100}, {-2.0, -0.5}, 100},
  };
  for (const Case& c : cases) {
    std::vector<MemorySource::Stored> frames;
    for (std::size_t i = 0; i < c.flats.size(); ++i)
      frames.push_back({kFlat, c.flats[i], static_cast<float>(100 * (i + 1))});
    const References refs(MemorySource(c.views, frames, ReferenceTimeRule::kHeld));
    EXPECT_EQ(c.first_block, At(refs.FlatAt(-1e9))) << c.name;
  }
}

TEST(References, DarkBlocksAreInterpolatedAndNoDarkIsZero) {
  const References two(MemorySource(Views(1, 9), {{kDark, 0, 10}, {kDark, 10, 30}, {kFlat, 0, 1000}},
                                    ReferenceTimeRule::kHeld));
  EXPECT_EQ(0.25, two.DarkAt(2.5).w);
  EXPECT_EQ(15.0, At(two.DarkAt(2.5)));
  EXPECT_EQ(30.0, At(two.DarkAt(12)));
  const References none(MemorySource(Views(1, 9), {{kFlat, 0, 1000}}, ReferenceTimeRule::kHeld));
  EXPECT_EQ(0.0f, none.DarkAt(3).a[0]);
  EXPECT_EQ(0.0f, none.DarkAt(3).a[1]);
}

TEST(References, NoFlatIsRefused) {
  EXPECT_EXIT(References(MemorySource(Views(1, 3), {{kDark, 0, 10}}, ReferenceTimeRule::kHeld)),
              testing::ExitedWithCode(1), testing::Eq(std::string("no flat frame.\n")));
}

// The HiPic pairs rule: each I0 image on its own and extrapolated, as specified,
// except from a pair taken together.
TEST(References, HiPicPairsExtrapolateOnlyFromFramesApart) {
  struct Case {
    const char* name;
    std::vector<double> views, flats;
    double t;
    double want;  // the blend at pixel 0, flats valued 100, 200, 300
  };
  const Case cases[] = {
      // The specified pairs: views at 5, 20, 25, 35 about I0 images at 10, 20, 30.
      {"before_the_first", {5, 25, 35, 20}, {10, 20, 30}, 5, 50},
      {"between", {5, 25, 35, 20}, {10, 20, 30}, 25, 250},
      {"after_the_last", {5, 25, 35, 20}, {10, 20, 30}, 35, 350},
      // Inside a burst nothing is extrapolated, and views between bursts interpolate
      // between the frames around them.
      {"after_a_burst", Views(1, 9), {0.1, 0.2, 0.3}, 5, 200},
      {"before_a_burst", Views(1, 9), {9.7, 9.8, 9.9}, 1, 200},
      {"between_a_burst_and_a_frame", Views(1, 9), {0.1, 0.2, 9.5}, 0.2 + (9.5 - 0.2) / 2, 250},
      {"after_a_frame_past_a_burst", Views(1, 40), {0.1, 0.2, 9.5}, 0.2 + 3 * 9.3, 500},
  };
  for (const Case& c : cases) {
    std::vector<MemorySource::Stored> frames{{kDark, 0, 0}};
    for (std::size_t i = 0; i < c.flats.size(); ++i)
      frames.push_back({kFlat, c.flats[i], static_cast<float>(100 * (i + 1))});
    const References refs(MemorySource(c.views, frames, ReferenceTimeRule::kHiPicPairs));
    EXPECT_NEAR(c.want, At(refs.FlatAt(c.t)), 1e-9) << c.name;
  }
}

// The row kernel (vector code where the processor has it) gives the bits of the
// per-pixel definition, for 16-bit counts and float counts, one dark or two.
TEST(NormaliseRowKernel, EqualsThePerPixelDefinition) {
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<float> counts(0.0f, 65535.0f);
  std::uniform_int_distribution<int> whole(0, 65535);
  for (int n : {1, 3, 8, 15, 16, 17, 63, 64, 65, 1000}) {
    for (const bool floats : {false, true}) {
      auto draw = [&] { return floats ? counts(rng) : static_cast<float>(whole(rng)); };
      std::vector<float> v(n), da(n), db(n), a(n), b(n);
      for (int c = 0; c < n; ++c) {
        v[c] = draw();
        da[c] = draw() / 8;
        db[c] = draw() / 8;
        a[c] = draw();
        b[c] = draw();
      }
      for (const double w : {0.0, 0.3, -2.5, 1.75}) {
        for (const bool one_dark : {true, false}) {
          const ReferenceBlend dark{da.data(), one_dark ? da.data() : db.data(), one_dark ? 0.0 : 0.6};
          std::vector<float> got = v;
          NormaliseRow(got.data(), got.size(), dark, ReferenceBlend{a.data(), b.data(), w}, 0);
          for (int c = 0; c < n; ++c) {
            const double D = one_dark ? da[c] : da[c] * (1.0 - 0.6) + double{db[c]} * 0.6;
            const float want = NormalisePixel(v[c], D, a[c], b[c], w);
            ASSERT_EQ(0, std::memcmp(&want, &got[c], sizeof want)) << n << " " << c << " " << w << " " << one_dark;
          }
        }
      }
    }
  }
}

}  // namespace

// The fixture writer: HiPic bytes, the phantom's line integrals, view and I0 pixels,
// and the log. Other subsystems' tests trust these fixtures, so they are checked here
// against independent arithmetic.
#include "tools/acq/acquisition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/acquisition_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr double kPi = std::numbers::pi;

unsigned U16At(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// Pixels of a HiPic file, decoded from its bytes after the header and the comment.
std::vector<std::uint16_t> PixelsOf(const std::string& bytes) {
  std::vector<std::uint16_t> px;
  for (std::size_t at = 64 + U16At(bytes, 2); at + 1 < bytes.size(); at += 2)
    px.push_back(static_cast<std::uint16_t>(U16At(bytes, at)));
  return px;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(WriteHiPic, HeaderCommentAndPixelsInFileOrder) {
  TempDir dir;
  acq::HiPicHeader h;
  h.comment_length = 7;
  h.width = 3;
  h.height = 2;
  const std::vector<std::uint16_t> px{0x0102, 0x0304, 0xfffe, 0, 1, 0x8000};
  acq::WriteHiPic(dir / "a.img", h, px);
  const std::string b = ReadWholeFile(dir / "a.img");
  ASSERT_EQ(64u + 7u + 12u, b.size());
  EXPECT_EQ("IM", b.substr(0, 2));
  EXPECT_EQ(7u, U16At(b, 2));
  EXPECT_EQ(3u, U16At(b, 4));
  EXPECT_EQ(2u, U16At(b, 6));
  EXPECT_EQ(std::string(4, '\0'), b.substr(8, 4));
  EXPECT_EQ(2u, U16At(b, 12));
  EXPECT_EQ(std::string(50, '\0'), b.substr(14, 50));
  EXPECT_EQ(std::string::npos, b.substr(64, 7).find('\0'));  // comment is text filler
  // Little-endian, first row first: byte 71 is the low byte of pixel 0.
  EXPECT_EQ('\x02', b[71]);
  EXPECT_EQ('\x01', b[72]);
  EXPECT_EQ(px, PixelsOf(b));
}

struct ShapeCase {
  const char* name;
  std::string magic;
  std::uint16_t type;
  std::optional<std::size_t> keep;
  std::size_t extra;
  std::string want_magic;  // first two bytes
  std::size_t want_size;
};

class HiPicShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(HiPicShapes, MagicTypeLength) {
  const ShapeCase& c = GetParam();
  TempDir dir;
  acq::HiPicHeader h;
  h.magic = c.magic;
  h.type = c.type;
  h.width = 2;
  h.height = 2;
  const std::vector<std::uint16_t> px{1, 2, 3, 4};
  acq::WriteHiPic(dir / "f.img", h, px, c.keep, c.extra);
  const std::string b = ReadWholeFile(dir / "f.img");
  ASSERT_EQ(c.want_size, b.size());
  EXPECT_EQ(c.want_magic, b.substr(0, 2));
  if (b.size() >= 14) {
    EXPECT_EQ(c.type, U16At(b, 12));
  }
  if (b.size() >= 72) {
    EXPECT_EQ(px, PixelsOf(b.substr(0, 72)));  // extra bytes follow the pixels
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HiPicShapes,
    testing::Values(ShapeCase{"plain", "IM", 2, std::nullopt, 0, "IM", 72},
                    ShapeCase{"short_magic_padded", "I", 2, std::nullopt, 0, std::string("I\0", 2),
                              72},
                    ShapeCase{"long_magic_cut", "MIX", 2, std::nullopt, 0, "MI",
                              72},  // must not shift the header
                    ShapeCase{"other_type", "IM", 1, std::nullopt, 0, "IM", 72},
                    ShapeCase{"cut_in_header", "IM", 2, 10, 0, "IM", 10},
                    ShapeCase{"cut_in_pixels", "IM", 2, 71, 0, "IM", 71},
                    ShapeCase{"keep_beyond_end_no_growth", "IM", 2, 100, 0, "IM", 72},
                    ShapeCase{"extra_bytes", "IM", 2, std::nullopt, 5, "IM", 77}),
    [](const auto& info) { return std::string(info.param.name); });

// A disc's chord is 2*sqrt(R^2 - p^2) whatever the angle; an off-centre disc moves to
// s = rc + x0*cos(theta) + u0*sin(theta).
TEST(ProjectPhantom, DiscGivesChordLengthAtItsProjectedCentre) {
  const double rc = 10.25, R = 4.0, rho = 0.03, dr = 2.5;
  struct Case {
    double x0, u0, theta;
  };
  for (const Case c : {Case{0, 0, 0}, Case{0, 0, 1.1}, Case{3, 0, 0}, Case{3, 0, kPi},
                       Case{0, 2, kPi / 2}, Case{0, 2, -kPi / 2}, Case{1.5, -2, 0.7}}) {
    acq::Ellipse e;
    e.x0 = c.x0;
    e.u0 = c.u0;
    e.a = e.b = R;
    e.phi_deg = 33;
    e.density = rho;
    const double centre = rc + c.x0 * std::cos(c.theta) + c.u0 * std::sin(c.theta);
    for (double p : {0.0, 1.0, -2.5, 3.99, -3.99, 4.0, 4.5, -7.0}) {
      const double want = std::abs(p) < R ? 2 * std::sqrt(R * R - p * p) * rho * dr : 0.0;
      EXPECT_NEAR(want, acq::ProjectPhantom({e}, c.theta, centre + p, rc, 0, dr), 1e-12)
          << c.x0 << " " << c.u0 << " " << c.theta << " p=" << p;
    }
  }
}

// Independent oracle: walk the ray and sum the length inside the rotated ellipse.
double NumericIntegral(const acq::Ellipse& e, double theta, double p) {
  const double phi = e.phi_deg * kPi / 180;
  const double h = 1e-4, L = 40;
  double sum = 0;
  for (double t = -L + h / 2; t < L; t += h) {
    const double x = p * std::cos(theta) - t * std::sin(theta) - e.x0;
    const double u = p * std::sin(theta) + t * std::cos(theta) - e.u0;
    const double along = x * std::cos(phi) + u * std::sin(phi);
    const double across = -x * std::sin(phi) + u * std::cos(phi);
    if (along * along / (e.a * e.a) + across * across / (e.b * e.b) < 1) sum += h;
  }
  return sum * e.density;
}

TEST(ProjectPhantom, RotatedEllipseMatchesNumericIntegration) {
  acq::Ellipse e;
  e.x0 = 2.0;
  e.u0 = -1.5;
  e.a = 9.0;
  e.b = 3.0;
  e.phi_deg = 30;
  e.density = 0.5;
  for (double theta : {0.0, 0.4, kPi / 2, 2.0, 3.0})
    for (double p : {-8.0, -3.3, 0.0, 1.7, 5.0, 9.5}) {
      // The walk misplaces each of the two ends by at most half a step.
      EXPECT_NEAR(NumericIntegral(e, theta, p), acq::ProjectPhantom({e}, theta, 20 + p, 20, 0, 1),
                  2e-4 * e.density)
          << theta << " " << p;
    }
}

TEST(ProjectPhantom, PlaneRangeUsesRoundedPlaneAndDensitiesAdd) {
  acq::Ellipse in_all;
  in_all.a = in_all.b = 5;
  in_all.density = 1;
  acq::Ellipse in_2_3 = in_all;
  in_2_3.density = 10;
  in_2_3.plane_first = 2;
  in_2_3.plane_last = 3;
  const double base = 10;  // chord 10 at the centre, density 1
  struct Case {
    double plane, want;
  };
  for (const Case c : {Case{1.49, base}, Case{1.5, 11 * base}, Case{3.49, 11 * base},
                       Case{3.5, base}, Case{-0.5, base}})
    EXPECT_DOUBLE_EQ(c.want, acq::ProjectPhantom({in_all, in_2_3}, 0.3, 4, 4, c.plane, 1))
        << c.plane;
}

// Without a phantom a view is the I0 reference at its time: the linear interpolation of
// the two default I0 images at times 0 and M+1 (levels chosen so it is exact).
TEST(WriteAcquisition, EmptyBeamViewsAreI0InterpolatedAtViewTime) {
  TempDir dir;
  acq::Acquisition a = MakeScan(5, 3, 7, 2.0);
  a.dark_level = 100;
  a.i0_level = 20000;
  a.i0_slope = 16;
  const acq::WrittenAcquisition w = acq::WriteAcquisition(dir.path(), a);

  ASSERT_EQ(2u, w.i0_files.size());
  EXPECT_EQ("q0000.img", w.i0_files[0]);
  EXPECT_EQ("q0001.img", w.i0_files[1]);
  EXPECT_EQ(std::vector<std::uint16_t>(15, 100), PixelsOf(ReadWholeFile(dir / "dark.img")));
  EXPECT_EQ(std::vector<std::uint16_t>(15, 100), w.dark);
  const std::vector<std::uint16_t> A = PixelsOf(ReadWholeFile(dir / w.i0_files[0]));
  const std::vector<std::uint16_t> B = PixelsOf(ReadWholeFile(dir / w.i0_files[1]));
  EXPECT_EQ(std::vector<std::uint16_t>(15, 20100), A);
  EXPECT_EQ(std::vector<std::uint16_t>(15, 20100 + 16 * 8), B);
  ASSERT_EQ(7u, w.view_files.size());
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ("q000" + std::to_string(j + 2) + ".img", w.view_files[j]);
    const std::vector<std::uint16_t> v = PixelsOf(ReadWholeFile(dir / w.view_files[j]));
    const double weight = (j + 0.5) / 8;
    const double want = A[0] * (1 - weight) + B[0] * weight;
    EXPECT_EQ(std::vector<std::uint16_t>(15, static_cast<std::uint16_t>(std::lround(want))), v)
        << j;
    EXPECT_EQ(acq::ViewPixels(a, j), v);
  }
}

// -ln((V - D) / I0(t)) gives back the phantom's integral at every pixel, with the view's
// angle, the axis at rc, and the column as the channel; rounding to counts bounds the error.
TEST(WriteAcquisition, ViewPixelsFollowBeerLambertWithViewAngle) {
  TempDir dir;
  acq::Ellipse e;
  e.x0 = 3;
  e.u0 = -2;
  e.a = 7;
  e.b = 4;
  e.phi_deg = 20;
  e.density = 0.1;
  acq::Acquisition a = MakeScan(24, 2, 6, 11.25, {e});
  a.dr = 0.8;
  a.ra0_deg = 10;
  a.i0_slope = -50;
  const acq::WrittenAcquisition w = acq::WriteAcquisition(dir.path(), a);
  for (int j = 0; j < a.nviews; ++j) {
    const std::vector<std::uint16_t> v = PixelsOf(ReadWholeFile(dir / w.view_files[j]));
    ASSERT_EQ(48u, v.size());
    const double theta = 10 * kPi / 180 + j * kPi / 6;
    const double i0 = 20000 - 50 * (j + 0.5);
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 24; ++k) {
        const double n = v[r * 24 + k] - 100.0;
        const double p = acq::ProjectPhantom(a.phantom, theta, k, a.rc, r, a.dr);
        // Half a count of rounding on n = I0*exp(-p) moves -ln by at most 0.5/n.
        EXPECT_NEAR(p, -std::log(n / i0), 0.51 / n) << j << " " << r << " " << k;
      }
  }
}

// An ellipse present in sample plane 2 only: which rows see it in each view follows
// plane = row - c + j*dz/M with c = min(dz, 0); a plane half-way between two rows is
// taken by the upper row (the plane is rounded half up).
TEST(WriteAcquisition, VerticalDriftMovesPlanesAcrossRows) {
  struct Case {
    double dz;
    std::vector<int> row_of_view;  // row that shows plane 2 in view j, -1: none
  };
  for (const Case& c : {Case{0, {2, 2, 2, 2}}, Case{2, {2, 1, 1, 0}}, Case{-2, {0, 0, 1, 1}},
                        Case{4, {2, 1, 0, -1}}}) {
    acq::Ellipse e;
    e.a = e.b = 3;
    e.density = 0.2;
    e.plane_first = e.plane_last = 2;
    acq::Acquisition a = MakeScan(9, 5, 4, 4, {e});
    a.dz = c.dz;
    for (int j = 0; j < 4; ++j) {
      const std::vector<std::uint16_t> v = acq::ViewPixels(a, j);
      for (int r = 0; r < 5; ++r) {
        const bool dim = v[r * 9 + 4] < 20000;
        EXPECT_EQ(r == c.row_of_view[j], dim) << "dz " << c.dz << " view " << j << " row " << r;
      }
    }
  }
}

TEST(WriteAcquisition, NoiseIsSeededPerFileAndHasTheGivenSpread) {
  TempDir dir;
  acq::Acquisition a = MakeScan(64, 64, 2, 31.5);
  a.noise_seed = 7;
  a.noise_sigma = 10;
  const acq::WrittenAcquisition w = acq::WriteAcquisition(dir.path(), a);
  const std::vector<std::uint16_t> v0 = PixelsOf(ReadWholeFile(dir / w.view_files[0]));
  const std::vector<std::uint16_t> v1 = PixelsOf(ReadWholeFile(dir / w.view_files[1]));
  EXPECT_EQ(acq::ViewPixels(a, 1), v1);  // a file can be made alone
  EXPECT_EQ(acq::I0Pixels(a, 1), PixelsOf(ReadWholeFile(dir / w.i0_files[1])));
  EXPECT_EQ(w.dark, PixelsOf(ReadWholeFile(dir / "dark.img")));
  EXPECT_NE(v0, v1);
  double sum = 0, sum2 = 0;
  for (std::uint16_t p : v0) {
    const double d = p - (100.0 + 20000.0);
    sum += d;
    sum2 += d * d;
  }
  const double n = static_cast<double>(v0.size());
  const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  // 4096 samples: the mean is within 4 standard errors (0.6) and the spread within 5%.
  EXPECT_NEAR(0, mean, 0.7);
  EXPECT_NEAR(10, sd, 0.5);
  a.noise_seed = 8;
  EXPECT_NE(acq::ViewPixels(a, 0), v0);
}

acq::Acquisition LogFixture(acq::Acquisition::LogOrder order) {
  acq::Acquisition a = MakeScan(1, 1, 9, 0);
  a.i0_times = {0.1, 1.0 / 3, 20};
  a.i0_seqs = {11, 0, 5};
  a.view_times = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 1e-9};
  a.view_keys = {9, 8, 7, 6, 5, 4, 3, 2, -0.7};
  a.view_seqs = {1, 2, 3, 4, 6, 7, 8, 9, 10};
  a.name_of = [](int seq) { return "Q" + std::to_string(seq) + ".IMG"; };
  a.log_order = order;
  return a;
}

TEST(WriteAcquisition, LogOrdersHoldTheSameExactLines) {
  using Order = acq::Acquisition::LogOrder;
  TempDir d1, d2, d3;
  const acq::WrittenAcquisition by_seq =
      acq::WriteAcquisition(d1.path(), LogFixture(Order::kBySequence));
  const acq::WrittenAcquisition reversed =
      acq::WriteAcquisition(d2.path(), LogFixture(Order::kReversed));
  const acq::WrittenAcquisition shuffled =
      acq::WriteAcquisition(d3.path(), LogFixture(Order::kShuffled));
  EXPECT_EQ(by_seq.log_text, ReadWholeFile(d1 / "output.log"));
  EXPECT_TRUE(std::filesystem::exists(d1 / "Q11.IMG"));
  EXPECT_EQ("Q11.IMG", by_seq.i0_files[0]);
  EXPECT_EQ("Q10.IMG", by_seq.view_files[8]);

  const std::vector<std::string> lines = Lines(by_seq.log_text);
  ASSERT_EQ(12u, lines.size());
  // Every line reads back exactly with the reader's format, in sequence order.
  const std::vector<double> want_time{1.0 / 3, 0.5, 1.5, 2.5, 3.5,  20,
                                      4.5,     5.5, 6.5, 7.5, 1e-9, 0.1};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int seq = -1, kind = -1;
    double time = 0, key = 0;
    ASSERT_EQ(4, std::sscanf(lines[i].c_str(), "%d %lf %lf %d", &seq, &time, &key, &kind));
    EXPECT_EQ(static_cast<int>(i), seq);
    EXPECT_EQ(want_time[i], time) << lines[i];
    EXPECT_EQ(seq == 0 || seq == 5 || seq == 11 ? 0 : 1, kind) << lines[i];
    if (kind == 0) {
      EXPECT_EQ(0.0, key);
    }
  }
  EXPECT_EQ("10 1.0000000000000001e-09 -0.69999999999999996 1", lines[10]);

  std::vector<std::string> rev = Lines(reversed.log_text);
  std::reverse(rev.begin(), rev.end());
  EXPECT_EQ(lines, rev);

  std::vector<std::string> shuf = Lines(shuffled.log_text);
  EXPECT_NE(lines, shuf);
  EXPECT_EQ(shuffled.log_text,
            acq::WriteAcquisition(d3.path(), LogFixture(Order::kShuffled)).log_text);
  std::sort(shuf.begin(), shuf.end());
  std::vector<std::string> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, shuf);
}

TEST(WriteAcquisition, OptionalFilesAndCommentInEveryFile) {
  TempDir dir;
  acq::Acquisition a;
  a.nviews = 1;
  a.dark_name = "";
  a.log_name = "";
  a.comment_length = 300;
  const acq::WrittenAcquisition w = acq::WriteAcquisition(dir.path(), a);
  EXPECT_FALSE(std::filesystem::exists(dir / "dark.img"));
  EXPECT_FALSE(std::filesystem::exists(dir / "output.log"));
  EXPECT_EQ(3, std::distance(std::filesystem::directory_iterator(dir.path()),
                             std::filesystem::directory_iterator()));
  EXPECT_EQ(3u, Lines(w.log_text).size());
  for (const std::string& name : {w.i0_files[0], w.i0_files[1], w.view_files[0]}) {
    const std::string b = ReadWholeFile(dir / name);
    EXPECT_EQ(300u, U16At(b, 2)) << name;
    EXPECT_EQ(64u + 300u + 2u * 16u * 4u, b.size()) << name;
  }
}

}  // namespace

namespace {

// What real scans add: each fault where it is asked for and nowhere else; a tilted
// axis projects each row about its own centre.
TEST(WriteAcquisition, StripesDeadChannelsZingersAndATiltedAxis) {
  acq::Acquisition a;
  a.width = 40;
  a.height = 4;
  a.nviews = 5;
  a.rc = 19.5;
  a.phantom = {acq::Ellipse{2, 1, 9, 6, 15, 0.05}};
  const std::vector<std::uint16_t> clean = acq::ViewPixels(a, 3);

  acq::Acquisition f = a;
  f.stripes = {{7, 1.03}, {30, 0.97}};
  f.dead_channels = {12};
  const std::vector<std::uint16_t> faulty = acq::ViewPixels(f, 3);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 40; ++k) {
      const std::size_t i = static_cast<std::size_t>(r * 40 + k);
      const double above = clean[i] - 100.0;
      if (k == 7 || k == 30) {
        EXPECT_NEAR(100.0 + above * (k == 7 ? 1.03 : 0.97), faulty[i], 0.51) << r << " " << k;
      } else if (k == 12) {
        EXPECT_EQ(100, faulty[i]) << r;
      } else {
        EXPECT_EQ(clean[i], faulty[i]) << r << " " << k;
      }
    }
  EXPECT_EQ(acq::I0Pixels(a, 0), acq::I0Pixels(f, 0));  // the flat field does not see them

  acq::Acquisition z = a;
  z.width = 200;
  z.height = 50;
  z.zinger_fraction = 0.01;
  const std::vector<std::uint16_t> hit = acq::ViewPixels(z, 2);
  const long saturated = std::count(hit.begin(), hit.end(), 65535);
  EXPECT_GT(saturated, 60);  // 1% of 10000 pixels, about 100
  EXPECT_LT(saturated, 140);
  EXPECT_EQ(hit, acq::ViewPixels(z, 2));         // seeded: the same pixels each time
  EXPECT_NE(hit, acq::ViewPixels(z, 3));

  acq::Acquisition t = a;
  t.rc_slope = 0.4;
  const std::vector<std::uint16_t> tilted = acq::ViewPixels(t, 1);
  const double theta = kPi / 5, i0 = 20000;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 40; ++k) {
      const double n = tilted[static_cast<std::size_t>(r * 40 + k)] - 100.0;
      const double p = acq::ProjectPhantom(a.phantom, theta, k, a.rc + 0.4 * r, r, 1.0);
      EXPECT_NEAR(p, -std::log(n / i0), 0.51 / n) << r << " " << k;
    }
}

}  // namespace

namespace {

// A full turn: view j + M/2 is view j seen from the other side, the mirror image
// about the axis (channel rc + u there is channel rc - u here), whichever side of
// the middle the axis is on and whatever the sample's width.
TEST(WriteAcquisition, FullTurnViewsHalfATurnApartAreMirrorImages) {
  for (const int rc : {5, 17}) {
    TempDir dir;
    acq::Acquisition a;
    a.width = 24;
    a.height = 1;
    a.nviews = 8;
    a.rc = rc;
    a.full_turn = true;
    a.ra0_deg = 10;
    a.phantom = {acq::Ellipse{2, -1, 15, 9, 20, 0.05}};  // wider than the row
    const acq::WrittenAcquisition w = acq::WriteAcquisition(dir.path(), a);
    EXPECT_DOUBLE_EQ(10 * kPi / 180 + kPi, acq::ViewAngle(a, 4));
    for (int j = 0; j < 4; ++j) {
      const std::vector<std::uint16_t> v = PixelsOf(ReadWholeFile(dir / w.view_files[j]));
      const std::vector<std::uint16_t> opposite = PixelsOf(ReadWholeFile(dir / w.view_files[j + 4]));
      int overlap = 0;
      for (int k = 0; k < 24; ++k) {
        const int mirror = 2 * rc - k;
        if (mirror < 0 || mirror >= 24) continue;
        ++overlap;
        EXPECT_NEAR(v[k], opposite[mirror], 1) << rc << " " << j << " " << k;  // one count of rounding
      }
      EXPECT_EQ(rc < 12 ? 2 * rc + 1 : 2 * (23 - rc) + 1, overlap);
      EXPECT_LT(*std::min_element(v.begin(), v.end()), 19000) << "the sample is in the beam";
    }
  }
}

}  // namespace

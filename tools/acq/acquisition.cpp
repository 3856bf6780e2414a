// Fixture writer: HiPic files and whole acquisition folders from an analytic phantom.
//
// Everything is computed in double precision in a fixed order, so the same Acquisition
// gives the same bytes on every run and every machine with the same libm. Noise and the
// shuffled log use std::mt19937 with hand-written transforms (Box-Muller, Fisher-Yates),
// because the standard distributions differ between library versions.
//
// A view is made row by row: the projection of one row depends on its sample plane only
// through the set of ellipses present in that plane, so rows that see the same set share
// one projection. Each file is written with one fwrite.
#include "tools/acq/acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>

namespace acq {
namespace {

constexpr std::size_t kHeaderBytes = 64;
constexpr double kPi = std::numbers::pi;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void WriteFile(const std::string& path, const char* data, std::size_t size) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) throw std::runtime_error("cannot create " + path);
  if (size > 0 && std::fwrite(data, 1, size, f.get()) != size)
    throw std::runtime_error("cannot write " + path);
  if (std::fclose(f.release()) != 0) throw std::runtime_error("cannot close " + path);
}

void PutU16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xff);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

// One ellipse as seen by the rays of one view angle: the ray through relative channel
// p crosses it when (p - shift)^2 < alpha2, over a chord of scale*sqrt(alpha2 - p'^2).
struct EllipseRay {
  double shift, alpha2, scale;
};

EllipseRay RayOf(const Ellipse& e, double theta) {
  const double psi = theta - e.phi_deg * kPi / 180.0;
  const double c = std::cos(psi), s = std::sin(psi);
  EllipseRay r;
  r.shift = e.x0 * std::cos(theta) + e.u0 * std::sin(theta);
  r.alpha2 = e.a * e.a * c * c + e.b * e.b * s * s;
  r.scale = 2.0 * e.density * e.a * e.b / r.alpha2;
  return r;
}

double Chord(const EllipseRay& r, double p) {
  const double q = p - r.shift;
  const double q2 = q * q;
  if (!(q2 < r.alpha2)) return 0.0;
  return r.scale * std::sqrt(r.alpha2 - q2);
}

bool InPlane(const Ellipse& e, double plane) {
  const double rp = std::floor(plane + 0.5);
  return rp >= e.plane_first && rp <= e.plane_last;
}

int Width(const Acquisition& a) { return std::max(a.width, 0); }
int Height(const Acquisition& a) { return std::max(a.height, 0); }
std::size_t Pixels(const Acquisition& a) {
  return static_cast<std::size_t>(Width(a)) * static_cast<std::size_t>(Height(a));
}
int ViewCount(const Acquisition& a) { return std::max(a.nviews, 0); }

// Per-entry values with their defaults where a vector is empty or too short.
double ViewKey(const Acquisition& a, int j) {
  const auto i = static_cast<std::size_t>(j);
  return i < a.view_keys.size() ? a.view_keys[i] : static_cast<double>(j);
}
int I0Seq(const Acquisition& a, int k) {
  const auto i = static_cast<std::size_t>(k);
  return i < a.i0_seqs.size() ? a.i0_seqs[i] : k;
}
int ViewSeq(const Acquisition& a, int j) {
  const auto i = static_cast<std::size_t>(j);
  return i < a.view_seqs.size() ? a.view_seqs[i] : I0Count(a) + j;
}
std::string NameOf(const Acquisition& a, int seq) {
  if (a.name_of) return a.name_of(seq);
  char name[32];
  std::snprintf(name, sizeof name, "q%04d.img", seq);
  return name;
}
double I0Level(const Acquisition& a, double t) { return a.i0_level + a.i0_slope * t; }

std::uint16_t ToPixel(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(std::floor(v + 0.5));
}

// Gaussian noise of one file: its own generator, so any file can be made alone. The
// stream of a file is fixed by the seed and the file's stream number.
class Noise {
 public:
  Noise(const Acquisition& a, std::uint32_t stream)
      : sigma_(a.noise_sigma), on_(a.noise_seed != 0) {
    if (on_) {
      std::seed_seq seq{a.noise_seed, stream};
      rng_.seed(seq);
    }
  }
  double Next() {
    if (!on_) return 0.0;
    if (have_) {
      have_ = false;
      return sigma_ * spare_;
    }
    // Box-Muller on two 32-bit draws; u1 in (0, 1] keeps the logarithm finite.
    const double u1 = (static_cast<double>(rng_()) + 1.0) / 4294967296.0;
    const double u2 = static_cast<double>(rng_()) / 4294967296.0;
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * kPi * u2);
    have_ = true;
    return sigma_ * (r * std::cos(2.0 * kPi * u2));
  }

 private:
  double sigma_;
  bool on_;
  std::mt19937 rng_;
  bool have_ = false;
  double spare_ = 0.0;
};

// Stream numbers: dark 0, I0 image k 2k+1, view j 2j+2.
std::uint32_t DarkStream() { return 0; }
std::uint32_t I0Stream(int k) { return 2u * static_cast<std::uint32_t>(k) + 1u; }
std::uint32_t ViewStream(int j) { return 2u * static_cast<std::uint32_t>(j) + 2u; }

std::vector<std::uint16_t> FlatImage(const Acquisition& a, double level, std::uint32_t stream) {
  std::vector<std::uint16_t> px(Pixels(a));
  Noise noise(a, stream);
  for (auto& v : px) v = ToPixel(level + noise.Next());
  return px;
}

HiPicHeader HeaderOf(const Acquisition& a) {
  HiPicHeader h;
  h.comment_length = a.comment_length;
  h.width = static_cast<std::uint16_t>(Width(a));
  h.height = static_cast<std::uint16_t>(Height(a));
  return h;
}

std::uint32_t Below(std::mt19937& rng, std::uint32_t n) { return rng() % n; }

// Stripes, dead channels and zingers of view j, applied to its finished pixels.
// Off (the default), the pixels are left as they are.
void AddScanFaults(const Acquisition& a, int j, std::vector<std::uint16_t>& px) {
  const int w = Width(a), h = Height(a);
  for (const Acquisition::Stripe& s : a.stripes) {
    if (s.channel < 0 || s.channel >= w) continue;
    for (int r = 0; r < h; ++r) {
      std::uint16_t& p = px[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + s.channel];
      p = ToPixel(a.dark_level + (p - a.dark_level) * s.gain);
    }
  }
  for (int channel : a.dead_channels) {
    if (channel < 0 || channel >= w) continue;
    for (int r = 0; r < h; ++r)
      px[static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + channel] = ToPixel(a.dark_level);
  }
  if (a.zinger_fraction > 0.0) {
    std::seed_seq seq{a.zinger_seed, ViewStream(j)};
    std::mt19937 rng(seq);
    // A pixel is hit when its 32-bit draw falls below the fraction of 2^32.
    const double limit = a.zinger_fraction * 4294967296.0;
    for (auto& p : px)
      if (static_cast<double>(rng()) < limit) p = 65535;
  }
}

}  // namespace

int I0Count(const Acquisition& a) {
  return a.i0_times.empty() ? 2 : static_cast<int>(a.i0_times.size());
}
double I0Time(const Acquisition& a, int k) {
  if (a.i0_times.empty()) return k == 0 ? 0.0 : static_cast<double>(a.nviews) + 1.0;
  return a.i0_times[static_cast<std::size_t>(k)];
}
double ViewTime(const Acquisition& a, int j) {
  const auto i = static_cast<std::size_t>(j);
  return i < a.view_times.size() ? a.view_times[i] : static_cast<double>(j) + 0.5;
}

std::vector<std::uint16_t> DarkPixels(const Acquisition& a) {
  if (a.shot_noise) return std::vector<std::uint16_t>(Pixels(a), ToPixel(a.dark_level));
  return FlatImage(a, a.dark_level, DarkStream());
}

void WriteHiPic(const std::string& path, const HiPicHeader& header,
                std::span<const std::uint16_t> pixels, std::optional<std::size_t> keep_bytes,
                std::size_t extra_bytes) {
  std::string bytes(kHeaderBytes, '\0');
  for (std::size_t i = 0; i < 2 && i < header.magic.size(); ++i) bytes[i] = header.magic[i];
  PutU16(bytes, 2, header.comment_length);
  PutU16(bytes, 4, header.width);
  PutU16(bytes, 6, header.height);
  PutU16(bytes, 12, header.type);
  static constexpr char kFiller[] = "quelmo test fixture. ";
  for (std::size_t i = 0; i < header.comment_length; ++i)
    bytes.push_back(kFiller[i % (sizeof kFiller - 1)]);
  const std::size_t at = bytes.size();
  bytes.resize(at + 2 * pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) PutU16(bytes, at + 2 * i, pixels[i]);
  for (std::size_t i = 0; i < extra_bytes; ++i)
    bytes.push_back(static_cast<char>(0xa5 ^ (i & 0xff)));
  if (keep_bytes && *keep_bytes < bytes.size()) bytes.resize(*keep_bytes);
  WriteFile(path, bytes.data(), bytes.size());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes.data(), bytes.size());
}

double ProjectPhantom(const std::vector<Ellipse>& phantom, double theta, double s, double rc,
                      double plane, double dr) {
  const double p = s - rc;
  double sum = 0.0;
  for (const Ellipse& e : phantom)
    if (InPlane(e, plane)) sum += Chord(RayOf(e, theta), p);
  return sum * dr;
}

std::vector<std::uint16_t> I0Pixels(const Acquisition& a, int k) {
  return FlatImage(a, a.dark_level + I0Level(a, I0Time(a, k)), I0Stream(k));
}

double ViewAngle(const Acquisition& a, int j) {
  const double turn = a.full_turn ? 2.0 * kPi : kPi;
  return a.ra0_deg * kPi / 180.0 + static_cast<double>(j) * turn / a.nviews;
}

std::vector<std::uint16_t> ViewPixels(const Acquisition& a, int j) {
  const int w = Width(a), h = Height(a);
  const double theta = ViewAngle(a, j);
  const double c = std::min(a.dz, 0.0);
  const double i0 = I0Level(a, ViewTime(a, j));

  std::vector<EllipseRay> rays;
  rays.reserve(a.phantom.size());
  for (const Ellipse& e : a.phantom) rays.push_back(RayOf(e, theta));

  // Transmission rows, one per distinct set of ellipses present in a row's plane.
  std::vector<std::vector<char>> sets;
  std::vector<std::vector<double>> trans;
  std::vector<std::uint16_t> px(Pixels(a));
  Noise noise(a, ViewStream(j));
  std::vector<char> set(a.phantom.size());
  // With a tilted axis every row has its own centre, so rows share no projection.
  const bool tilted = a.rc_slope != 0.0;
  for (int r = 0; r < h; ++r) {
    const double plane = static_cast<double>(r) - c + static_cast<double>(j) * a.dz / a.nviews;
    for (std::size_t i = 0; i < a.phantom.size(); ++i) set[i] = InPlane(a.phantom[i], plane);
    auto found = tilted ? sets.end() : std::find(sets.begin(), sets.end(), set);
    std::size_t index = static_cast<std::size_t>(found - sets.begin());
    if (found == sets.end()) {
      const double rc = a.rc + a.rc_slope * static_cast<double>(r);
      std::vector<double> t(static_cast<std::size_t>(w));
      for (int k = 0; k < w; ++k) {
        const double p = static_cast<double>(k) - rc;
        double sum = 0.0;
        for (std::size_t i = 0; i < rays.size(); ++i)
          if (set[i]) sum += Chord(rays[i], p);
        t[static_cast<std::size_t>(k)] = std::exp(-(sum * a.dr));
      }
      sets.push_back(set);
      trans.push_back(std::move(t));
    }
    const std::vector<double>& t = trans[index];
    std::uint16_t* row = px.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
    for (int k = 0; k < w; ++k) {
      const double counts = i0 * t[static_cast<std::size_t>(k)];
      const double scale = a.shot_noise ? std::sqrt(std::max(0.0, counts / i0)) : 1.0;
      row[k] = ToPixel(a.dark_level + counts + scale * noise.Next());
    }
  }
  AddScanFaults(a, j, px);
  return px;
}

std::string LogLine(int seq, double time, double key, int kind) {
  char line[128];
  std::snprintf(line, sizeof line, "%d %.17g %.17g %d\n", seq, time, key, kind);
  return line;
}

WrittenAcquisition WriteAcquisition(const std::string& dir, const Acquisition& a) {
  WrittenAcquisition out;
  out.dir = dir;
  const HiPicHeader header = HeaderOf(a);
  const std::string slash = dir.empty() ? std::string() : dir + "/";

  out.dark = DarkPixels(a);
  if (!a.dark_name.empty()) WriteHiPic(slash + a.dark_name, header, out.dark);

  struct Entry {
    int seq;
    std::string line;
  };
  std::vector<Entry> entries;
  const int ni0 = I0Count(a);
  for (int k = 0; k < ni0; ++k) {
    const int seq = I0Seq(a, k);
    out.i0_files.push_back(NameOf(a, seq));
    WriteHiPic(slash + out.i0_files.back(), header, I0Pixels(a, k));
    entries.push_back({seq, LogLine(seq, I0Time(a, k), 0.0, 0)});
  }
  const int m = ViewCount(a);
  for (int j = 0; j < m; ++j) {
    const int seq = ViewSeq(a, j);
    out.view_files.push_back(NameOf(a, seq));
    WriteHiPic(slash + out.view_files.back(), header, ViewPixels(a, j));
    entries.push_back({seq, LogLine(seq, ViewTime(a, j), ViewKey(a, j), 1)});
  }

  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& x, const Entry& y) { return x.seq < y.seq; });
  if (a.log_order == Acquisition::LogOrder::kReversed) {
    std::reverse(entries.begin(), entries.end());
  } else if (a.log_order == Acquisition::LogOrder::kShuffled) {
    std::mt19937 rng(a.log_seed);
    for (std::size_t i = entries.size(); i > 1; --i)
      std::swap(entries[i - 1], entries[Below(rng, static_cast<std::uint32_t>(i))]);
  }
  for (const Entry& e : entries) out.log_text += e.line;
  if (!a.log_name.empty()) WriteBytes(slash + a.log_name, out.log_text);
  return out;
}

}  // namespace acq

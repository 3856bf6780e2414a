// Fixture writer: HiPic image files and whole acquisition folders (dark image, I0
// images, views, log) made from an analytic phantom. Tests, the demo and the
// benchmarks make their inputs with it.
//
// Geometry of the views (the one the reconstruction assumes): view j, counted in
// ascending key order, is taken at angle theta_j = t0 + j*pi/M (t0 = ra0_deg*pi/180),
// or t0 + j*2*pi/M for a full turn.
// A point at column offset x and upward row offset u from the rotation axis (in
// pixels) projects onto detector channel s = rc + x*cos(theta) + u*sin(theta).
// Image row 0 is on top. Pixel values are I = dark + I0(t) * exp(-p), p being the
// exact line integral of the phantom times dr, rounded to the nearest integer and
// clamped to 0..65535, with optional seeded noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace acq {

struct HiPicHeader {
  std::string magic = "IM";  // first two bytes of the file (shorter text: padded with zeros)
  std::uint16_t comment_length = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t type = 2;  // 2: 16-bit pixels
};

// Writes a HiPic file: 64-byte header (magic at 0, comment length at 2, width at 4,
// height at 6, type at 12, all little-endian), comment_length comment bytes, then the
// pixels little-endian in row order. keep_bytes cuts the file to that many bytes
// (a truncated file); extra_bytes appends that many junk bytes after the pixels.
// A file that cannot be written throws std::runtime_error (as does WriteAcquisition).
void WriteHiPic(const std::string& path, const HiPicHeader& header,
                std::span<const std::uint16_t> pixels,
                std::optional<std::size_t> keep_bytes = std::nullopt, std::size_t extra_bytes = 0);

// Writes raw bytes to a file.
void WriteBytes(const std::string& path, const std::string& bytes);

// An elliptic cylinder: ellipse in the slice plane, extending over sample planes
// plane_first..plane_last (inclusive).
struct Ellipse {
  double x0 = 0, u0 = 0;  // centre, pixels from the rotation axis (u upward)
  double a = 1, b = 1;    // semi-axes in pixels
  double phi_deg = 0;     // rotation of the a axis from the x axis, degrees
  double density = 0;     // attenuation per unit of dr
  int plane_first = -1000000, plane_last = 1000000;
};

// Exact line integral of the phantom along the ray of view angle theta through
// detector channel s (rc: rotation centre), in sample plane `plane`, times dr.
double ProjectPhantom(const std::vector<Ellipse>& phantom, double theta, double s, double rc,
                      double plane, double dr);

struct Acquisition {
  int width = 16;
  int height = 4;
  int nviews = 8;
  double rc = 7.5;       // rotation centre on the row, pixels
  double dr = 1.0;       // detector interval
  double ra0_deg = 0.0;  // angle of view 0, degrees
  // Vertical displacement of the sample from the first to the last view, in rows:
  // sample plane z is seen in view j at image row z + c - j*dz/nviews, c = min(dz, 0).
  double dz = 0.0;
  std::vector<Ellipse> phantom;  // empty: nothing in the beam, views equal I0

  double dark_level = 100.0;  // dark image value
  double i0_level = 20000.0;  // I0 above dark at time 0
  double i0_slope = 0.0;      // change of the I0 level per unit of time (drift)
  std::uint32_t noise_seed = 0;  // 0: no noise; else Gaussian noise of noise_sigma counts
  // (each file draws from its own std::mt19937 seeded by noise_seed and the file's place:
  // dark, I0 image k, view j; so ViewPixels/I0Pixels give exactly the written pixels)
  double noise_sigma = 0.0;

  // I0 images: one file per time. Default two, at times 0 and nviews + 1.
  std::vector<double> i0_times;
  // Views: time and key of view j (in angle order). Defaults: time j + 0.5, key j.
  std::vector<double> view_times;
  std::vector<double> view_keys;
  // Sequence numbers. Defaults: I0 images 0..ni0-1, views ni0..ni0+nviews-1.
  std::vector<int> i0_seqs;
  std::vector<int> view_seqs;

  // File name of a sequence number. Default: "q%04d.img".
  std::function<std::string(int seq)> name_of;
  std::string dark_name = "dark.img";   // empty: no dark file written
  std::string log_name = "output.log";  // empty: no log file written (text still returned)
  std::uint16_t comment_length = 0;     // comment bytes in every file written

  // What real scans add to the views, all off by default (the views are then
  // unchanged). A sample wider than the view needs nothing here: ellipses larger
  // than the row are projected exactly, the rays beyond its ends simply not taken.
  struct Stripe {
    int channel = 0;
    double gain = 1.0;  // that channel's response in the views, against the I0 images
  };
  std::vector<Stripe> stripes;     // channels the flat field does not correct (rings)
  std::vector<int> dead_channels;  // channels at the dark level in every view
  // Fraction of view pixels saturated at 65535 (zingers), drawn per view from its own
  // std::mt19937 seeded by zinger_seed and the view's place.
  double zinger_fraction = 0.0;
  std::uint32_t zinger_seed = 1;
  // Tilted axis: image row r is projected about rc + rc_slope * r.
  double rc_slope = 0.0;
  // Noise of the counts: a view pixel's noise is noise_sigma * sqrt(its counts above
  // dark / its I0), so noise_sigma = sqrt(I0) gives the square root of the counts;
  // the dark image is then noiseless (the mean of many frames).
  bool shot_noise = false;

  enum class LogOrder { kBySequence, kReversed, kShuffled };
  LogOrder log_order = LogOrder::kBySequence;
  std::uint32_t log_seed = 1;  // for kShuffled

  // Full turns. The views span a full turn, view j at t0 + j*2*pi/M; rc may then lie
  // anywhere strictly inside the row (an offset axis: the sample may be wider than
  // the row, up to the disc of radius max(rc, width-1-rc) around the axis).
  bool full_turn = false;
};

// Angle of view j (angle order), radians: a half or a full turn as the acquisition says.
double ViewAngle(const Acquisition& a, int j);

struct WrittenAcquisition {
  std::string dir;
  std::string log_text;                // the log, as written (or to be fed on standard input)
  std::vector<std::string> view_files; // file name of view j, in angle order
  std::vector<std::string> i0_files;   // file name of each I0 image, in the order given
  std::vector<std::uint16_t> dark;     // the dark image pixels
};

// Writes the acquisition into dir (which must exist). Returns what was written.
WrittenAcquisition WriteAcquisition(const std::string& dir, const Acquisition& a);

// Pixels of view j (angle order) as WriteAcquisition writes them.
std::vector<std::uint16_t> ViewPixels(const Acquisition& a, int j);
// Pixels of I0 image k.
std::vector<std::uint16_t> I0Pixels(const Acquisition& a, int k);
// Pixels of the dark image.
std::vector<std::uint16_t> DarkPixels(const Acquisition& a);
// The number of I0 images, the time of I0 image k and of view j (defaults filled in).
int I0Count(const Acquisition& a);
double I0Time(const Acquisition& a, int k);
double ViewTime(const Acquisition& a, int j);

// One log line: "seq time key kind\n" with times and keys printed exactly (%.17g).
std::string LogLine(int seq, double time, double key, int kind);

}  // namespace acq

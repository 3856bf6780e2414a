// make_acquisition: writes a small acquisition folder (dark image, I0 images, views,
// output.log) of an analytic phantom, for demos, manual runs and benchmarks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/acq/acquisition.h"
#ifdef QUELMO_HAVE_LIBTIFF
#include "tools/acq/tiff_folder.h"
#endif

namespace {

constexpr const char kUsage[] =
    "usage: make_acquisition DIR [--width N] [--height N] [--views M] [--rc X] [--dr X]\n"
    "         [--ra0 DEG] [--dz X] [--i0 COUNT] [--dark X] [--i0-level X] [--i0-slope X]\n"
    "         [--noise-seed S] [--noise-sigma X] [--phantom demo|disc|none]\n"
    "         [--log-order seq|reversed|shuffled] [--comment N] [--stripes N] [--dead N]\n"
    "         [--zingers FRACTION] [--rc-slope X]\n"
    "         [--turn half|full] [--tiff u16|f32]\n";

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr, "make_acquisition: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0';
}

bool ParseLong(const std::string& text, long lo, long hi, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && out >= lo && out <= hi;
}

// A head-like phantom in the unit disc, scaled to the image width: an outer shell, a
// softer inside, two slanted cavities and a few small denser spots. One spot is present
// only in the upper half of the sample planes, so slices differ.
std::vector<acq::Ellipse> DemoPhantom(int width, int height) {
  struct Unit {
    double x0, u0, a, b, phi_deg, density;
  };
  const Unit units[] = {
      {0.0, 0.0, 0.69, 0.92, 0.0, 0.020},  // shell
      {0.0, -0.0184, 0.6624, 0.874, 0.0, -0.004},
      {0.22, 0.0, 0.11, 0.31, -18.0, -0.006},  // cavities
      {-0.22, 0.0, 0.16, 0.41, 18.0, -0.006},
      {0.0, 0.35, 0.21, 0.25, 0.0, 0.003},
      {0.0, 0.1, 0.046, 0.046, 0.0, 0.004},
      {0.0, -0.1, 0.046, 0.046, 0.0, 0.004},
      {-0.08, -0.605, 0.046, 0.023, 0.0, 0.004},
      {0.06, -0.605, 0.023, 0.046, 0.0, 0.004},
  };
  const double scale = 0.42 * width;
  std::vector<acq::Ellipse> phantom;
  for (const Unit& q : units) {
    acq::Ellipse e;
    e.x0 = q.x0 * scale;
    e.u0 = q.u0 * scale;
    e.a = q.a * scale;
    e.b = q.b * scale;
    e.phi_deg = q.phi_deg;
    e.density = q.density;
    phantom.push_back(e);
  }
  acq::Ellipse spot;
  spot.x0 = -0.3 * scale;
  spot.u0 = -0.3 * scale;
  spot.a = spot.b = 0.08 * scale;
  spot.density = 0.01;
  spot.plane_first = 0;
  spot.plane_last = height / 2 - 1;
  phantom.push_back(spot);
  return phantom;
}

}  // namespace

int main(int argc, char** argv) {
  acq::Acquisition a;
  a.width = 256;
  a.height = 8;
  a.nviews = 360;
  a.i0_slope = 5.0;  // about 9% drift over a default scan
  bool rc_given = false;
  long i0_count = 3, stripes = 0, dead = 0;
  std::string phantom = "demo", order = "seq";
  double noise_sigma = 2.0;
  std::string dir;
  std::string tiff;  // empty: a HiPic directory

  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt.rfind("--", 0) != 0) {
      if (!dir.empty()) Usage("more than one folder given");
      if (opt.empty()) Usage("empty folder name");
      dir = opt;
      continue;
    }
    if (i + 1 >= argc) Usage("missing value after " + opt);
    const std::string v = argv[++i];
    long n = 0;
    double x = 0;
    bool ok = true;
    if (opt == "--width") {
      ok = ParseLong(v, 1, 65535, n);
      a.width = static_cast<int>(n);
    } else if (opt == "--height") {
      ok = ParseLong(v, 1, 65535, n);
      a.height = static_cast<int>(n);
    } else if (opt == "--views") {
      ok = ParseLong(v, 1, 1000000, n);
      a.nviews = static_cast<int>(n);
    } else if (opt == "--i0") {
      ok = ParseLong(v, 1, 100000, i0_count);
    } else if (opt == "--noise-seed") {
      ok = ParseLong(v, 0, 4294967295L, n);
      a.noise_seed = static_cast<std::uint32_t>(n);
    } else if (opt == "--stripes") {
      ok = ParseLong(v, 0, 65535, stripes);
    } else if (opt == "--dead") {
      ok = ParseLong(v, 0, 65535, dead);
    } else if (opt == "--comment") {
      ok = ParseLong(v, 0, 65535, n);
      a.comment_length = static_cast<std::uint16_t>(n);
    } else if (opt == "--phantom") {
      ok = v == "demo" || v == "disc" || v == "none";
      phantom = v;
    } else if (opt == "--turn") {
      ok = v == "half" || v == "full";
      a.full_turn = v == "full";
    } else if (opt == "--tiff") {
      ok = v == "u16" || v == "f32";
      tiff = v;
    } else if (opt == "--log-order") {
      ok = v == "seq" || v == "reversed" || v == "shuffled";
      order = v;
    } else {
      ok = ParseDouble(v, x);
      if (opt == "--rc") {
        a.rc = x;
        rc_given = true;
      } else if (opt == "--dr") {
        a.dr = x;
      } else if (opt == "--ra0") {
        a.ra0_deg = x;
      } else if (opt == "--dz") {
        a.dz = x;
      } else if (opt == "--dark") {
        a.dark_level = x;
      } else if (opt == "--i0-level") {
        a.i0_level = x;
      } else if (opt == "--i0-slope") {
        a.i0_slope = x;
      } else if (opt == "--noise-sigma") {
        noise_sigma = x;
      } else if (opt == "--zingers") {
        ok = ok && x >= 0 && x <= 1;
        a.zinger_fraction = x;
      } else if (opt == "--rc-slope") {
        a.rc_slope = x;
      } else {
        Usage("unknown option " + opt);
      }
    }
    if (!ok) Usage("bad value for " + opt + ": " + v);
  }
  if (dir.empty()) Usage("no folder given");

  if (!rc_given) a.rc = (a.width - 1) / 2.0 + 0.25;
  a.noise_sigma = noise_sigma;
  // I0 images spread evenly over the scan, from before the first view to after the last.
  const double span = a.nviews + 1.0;
  for (long k = 0; k < i0_count; ++k)
    a.i0_times.push_back(i0_count == 1 ? 0.0 : span * static_cast<double>(k) / (i0_count - 1));
  // The phantoms fill the field of view: the row for a half turn, the disc of
  // radius max(rc, width-1-rc) for a full turn, as wide as the sample may be.
  const int field =
      a.full_turn ? 2 * static_cast<int>(std::max(a.rc, a.width - 1 - a.rc)) + 1 : a.width;
  if (phantom == "demo") {
    a.phantom = DemoPhantom(field, a.height);
  } else if (phantom == "disc") {
    acq::Ellipse disc;
    disc.a = disc.b = 0.3 * field;
    disc.density = 0.01;
    a.phantom.push_back(disc);
  }
  // Stripe and dead channels at places drawn from a fixed generator: the same
  // folder on every run. Stripes have gains within 4% of 1.
  std::mt19937 places(20261214);
  for (long k = 0; k < stripes; ++k) {
    const int channel = static_cast<int>(places() % static_cast<std::uint32_t>(a.width));
    a.stripes.push_back({channel, 1.0 + (static_cast<double>(places() % 801) - 400.0) * 1e-4});
  }
  for (long k = 0; k < dead; ++k) a.dead_channels.push_back(static_cast<int>(places() % static_cast<std::uint32_t>(a.width)));
  a.log_order = order == "reversed"   ? acq::Acquisition::LogOrder::kReversed
                : order == "shuffled" ? acq::Acquisition::LogOrder::kShuffled
                                      : acq::Acquisition::LogOrder::kBySequence;

  if (!tiff.empty()) {
#ifdef QUELMO_HAVE_LIBTIFF
    // A TIFF folder: one dark, one flat before the views and one after, on the
    // folder's clock; its reading is the same scan's as a HiPic directory's.
    acq::TiffFolder folder;
    folder.layout.f32 = tiff == "f32";
    a.i0_times.assign(2, 0.0);
    a = acq::OnFrameClock(a, folder);
    try {
      std::filesystem::create_directories(dir);
      acq::WriteTiffFolder(dir, a, folder);
      std::printf("%s: %dx%d, %d views, TIFF folder (%s): tomo/ darks/ flats/ flats2/, phantom %s, rc %g%s\n",
                  dir.c_str(), a.width, a.height, a.nviews, tiff.c_str(), phantom.c_str(), a.rc,
                  a.full_turn ? ", full turn" : "");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "make_acquisition: %s\n", e.what());
      return 1;
    }
    return 0;
#else
    Usage("--tiff needs libtiff, which this build lacks");
#endif
  }
  try {
    std::filesystem::create_directories(dir);
    const acq::WrittenAcquisition w = acq::WriteAcquisition(dir, a);
    char noise[64] = "off";
    if (a.noise_seed != 0)
      std::snprintf(noise, sizeof noise, "seed %u sigma %g", a.noise_seed, a.noise_sigma);
    std::printf(
        "%s: %dx%d, %d views, %zu I0 images (I0 %g%+g/view), dark %s (%g), log %s (%s order), "
        "phantom %s, rc %g%s, noise %s\n",
        dir.c_str(), a.width, a.height, a.nviews, w.i0_files.size(), a.i0_level, a.i0_slope,
        a.dark_name.c_str(), a.dark_level, a.log_name.c_str(), order.c_str(), phantom.c_str(), a.rc,
        a.full_turn ? ", full turn" : "", noise);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_acquisition: %s\n", e.what());
    return 1;
  }
  return 0;
}

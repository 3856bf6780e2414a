// Speed of the centre search against one quelmo slice, end to end as a user runs
// the programs. It writes an acquisition with the fixture writer (N channels, M
// views, 5 rows, a phantom of ellipses, axis off the row's middle, noise, drifting
// I0), then times, as separate processes and after one warm-up run of each:
//   - quelmo reconstructing slice 2 (scan, reading, reconstruction, writing);
//   - quelmo_centre's automatic form on the same row;
//   - quelmo_centre scoring 21 candidates around the true centre, 0.1 apart;
//   - quelmo_centre's automatic form on the same scan with a small opaque
//     inclusion added (rays no photon crosses: no estimate is usable, and the
//     scores of previews decide);
// and prints the median wall-clock seconds, the ratios to the quelmo slice, and the
// centre each form reported against the true one.
//
//   centre_bench [--size N M] [--repeats R] [--keep]   (default 2048 1500, 3 repeats)
//
// CBP_THREADS is passed on unchanged. The acquisition goes to a fresh folder under
// $TMPDIR (default /tmp) and is removed at the end (--keep: kept, the folders
// printed).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timed {
  double seconds = 0;
  std::string out;
};

// Runs a program with its standard output captured; ends the bench if it fails.
Timed Run(const std::vector<std::string>& args, const std::string& scratch) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out_path = scratch + "/stdout.txt";
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Timed t;
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "centre_bench: %s failed\n", args[0].c_str());
    std::exit(1);
  }
  FILE* f = std::fopen(out_path.c_str(), "r");
  char buf[4096];
  for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) t.out.append(buf, n);
  if (f) std::fclose(f);
  return t;
}

// Median of the repeats after one warm-up run (page cache, first-touch costs).
Timed Median(const std::vector<std::string>& args, const std::string& scratch, int repeats) {
  Run(args, scratch);
  std::vector<Timed> runs;
  for (int r = 0; r < repeats; ++r) runs.push_back(Run(args, scratch));
  std::sort(runs.begin(), runs.end(), [](const Timed& a, const Timed& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

double ReportedCentre(const std::string& out) {
  const auto at = out.rfind("centre\t");
  return at == std::string::npos ? 0.0 : std::strtod(out.c_str() + at + 7, nullptr);
}

int CandidateLines(const std::string& out) {
  return static_cast<int>(std::count(out.begin(), out.end(), '\n')) - 1;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 2048, m = 1500, repeats = 3;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 2 < argc) {
      n = std::atoi(argv[++i]);
      m = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: centre_bench [--size N M] [--repeats R] [--keep]\n");
      return 2;
    }
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string scratch = std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") + "/quelmo_centre_bench.XXXXXX";
  if (mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = scratch + "/acq", out = scratch + "/out";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(out);

  // Densities per pixel fall with the width, so that the longest ray keeps an
  // attenuation of about 3 and every ray keeps photons, as in a real scan.
  const double w = n;
  // Five rows: the automatic form's estimates take slice 2 and two rows on each side.
  acq::Acquisition a = MakeScan(n, 5, m, (n - 1) / 2.0 + 0.047 * n + 0.3,
                                {acq::Ellipse{0.02 * w, 0.01 * w, 0.3 * w, 0.25 * w, 15, 4.0 / w},
                                 acq::Ellipse{0.1 * w, -0.06 * w, 0.07 * w, 0.05 * w, -20, 8.0 / w},
                                 acq::Ellipse{-0.12 * w, 0.07 * w, 0.05 * w, 0.05 * w, 0, -2.4 / w}});
  a.ra0_deg = 30;
  a.i0_times = {0, m / 2.0, m + 1.0};
  a.i0_slope = 5;
  a.noise_seed = 1;
  a.noise_sigma = 20;
  acq::WriteAcquisition(dir, a);

  char rc[32], lo[32], hi[32];
  std::snprintf(rc, sizeof rc, "%.2f", a.rc);
  std::snprintf(lo, sizeof lo, "%.2f", a.rc - 1.0);
  std::snprintf(hi, sizeof hi, "%.2f", a.rc + 1.0);
  const std::string bin = QUELMO_BIN_DIR;
  const char* threads = std::getenv("CBP_THREADS");
  std::printf("N = %d, M = %d, true centre %.4f, CBP_THREADS %s, median of %d after a warm-up\n", n, m, a.rc,
              threads ? threads : "unset (2)", repeats);

  const Timed slice = Median({bin + "/quelmo", dir, "1", rc, "2", "2", "0", out}, scratch, repeats);
  const Timed automatic = Median({bin + "/quelmo_centre", dir, "2", out}, scratch, repeats);
  const Timed scan = Median({bin + "/quelmo_centre", dir, "2", lo, hi, "0.1", out}, scratch, repeats);
  a.phantom.push_back(acq::Ellipse{-0.05 * w, -0.04 * w, 0.01 * w, 0.01 * w, 0, 5.0});
  const std::string opaque_dir = scratch + "/acq_opaque";
  std::filesystem::create_directories(opaque_dir);
  acq::WriteAcquisition(opaque_dir, a);
  const Timed opaque = Median({bin + "/quelmo_centre", opaque_dir, "2", out}, scratch, repeats);

  std::printf("%-28s %8s %8s %11s %8s\n", "run", "seconds", "x slice", "candidates", "error");
  std::printf("%-28s %8.3f %8.2f %11s %8s\n", "quelmo, one slice", slice.seconds, 1.0, "", "");
  std::printf("%-28s %8.3f %8.2f %11d %+8.3f\n", "quelmo_centre automatic", automatic.seconds,
              automatic.seconds / slice.seconds, CandidateLines(automatic.out), ReportedCentre(automatic.out) - a.rc);
  std::printf("%-28s %8.3f %8.2f %11d %+8.3f\n", "quelmo_centre scan", scan.seconds, scan.seconds / slice.seconds,
              CandidateLines(scan.out), ReportedCentre(scan.out) - a.rc);
  std::printf("%-28s %8.3f %8.2f %11d %+8.3f\n", "automatic, scores decide", opaque.seconds,
              opaque.seconds / slice.seconds, CandidateLines(opaque.out), ReportedCentre(opaque.out) - a.rc);
  if (keep)
    std::printf("acquisitions kept in %s and %s\n", dir.c_str(), opaque_dir.c_str());
  else
    std::filesystem::remove_all(scratch);
  return 0;
}

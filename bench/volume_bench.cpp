// Whole volumes, end to end: the built program run on a generated acquisition as a
// user runs it, against the engine's time for one slice, in one run on one machine.
//
//   volume_bench [--width N] [--height H] [--views M] [--slices S] [--program quelmo|quelmo_ii]
//
// Defaults: 1024 channels, 256 rows, 720 views, every slice. --slices S reconstructs
// slices 0..S-1 only (the store then holds S rows). Figures printed:
//   - the engine's one-slice time (median of 3 CBP calls after a warm-up) for
//     CBP_THREADS = 2 and 1;
//   - whole runs (scan to the last file): seconds per slice, against that time;
//   - QUELMO_CORES = 2 (and 4, 8, ... where the run may use them, and unset) against 1
//     with CBP_THREADS = 1: the throughput ratio, and
//     whether the files are identical;
//   - a budget of the least the run takes plus 1/8 of the store (QUELMO_MEMORY bounds
//     the whole process) against no budget: time ratio and peak resident memory.
// Each run also gives its processor seconds per slice (all threads), which say how
// much work a slice costs even when other jobs share the machine and wall-clock
// ratios mean little.
// The acquisition and the slices go to a fresh folder under $TMPDIR (default /tmp),
// removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/processor_count.h"
#include "store/projection_store.h"
#include "engine/cbp.h"
#include "engine/kernels.h"
#include "tests/support/program_env.h"
#include "input/open_scan.h"
#include "input/scan.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"
#include "bench/program_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The benchmarks' scan, its second ellipse over the middle half of the rows only.
acq::Acquisition MakeAcquisition(int n, int height, int m) {
  acq::Acquisition a = BenchmarkScan(n, height, m);
  a.phantom[1].plane_first = height / 4;
  a.phantom[1].plane_last = 3 * height / 4;
  return a;
}

// The engine's time for one slice: the middle row's sinogram, median of 3 calls.
double EngineSliceSeconds(const std::string& dir, int k, double r0) {
  setenv("CBP_THREADS", std::to_string(k).c_str(), 1);
  std::unique_ptr<ViewSource> source = OpenScan(dir.c_str(), SourceSettings{});
  const int views = source->Views();
  const Scan scan(std::move(source), views);
  const int middle = scan.height() / 2;
  ProjectionStore store(WorkOutKeptRows(middle, middle, 0.0, scan.height()), 0.0, scan.views(), scan.width());
  float** P = InitCBP(scan.width(), scan.views(), k);
  if (!P) {
    std::fprintf(stderr, "no memory for the engine\n");
    std::exit(1);
  }
  store.Fill(scan, k, DefaultKernels().minusLnRow);
  std::vector<double> times;
  for (int r = 0; r < 4; ++r) {
    store.Gather(middle, P);
    const auto start = Clock::now();
    CBP(1.0, r0, 0.0);
    if (r > 0) times.push_back(Since(start));
  }
  TermCBP();
  std::sort(times.begin(), times.end());
  return times[1];
}

}  // namespace

int main(int argc, char** argv) {
  BenchFlags flags{1024, 256, 720, "quelmo", 0};
  (void)ParseBenchFlags(argc, argv, "--slices", &flags);  // unknown flags are passed over
  const int n = flags.width, height = flags.height, m = flags.views;
  const std::string program = flags.program;
  const int slices = flags.count <= 0 || flags.count > height ? height : flags.count;
  const std::string root = ScratchFolder("volume");
  fs::create_directories(root + "/acq");
  const acq::Acquisition a = MakeAcquisition(n, height, m);
  acq::WriteAcquisition(root + "/acq", a);
  const std::string bin = fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/" + program;
  char rc[32];
  std::snprintf(rc, sizeof rc, "%.17g", a.rc);
  const std::string last = std::to_string(slices - 1);
  auto words = [&](const std::string& out, int first, const std::string& to) {
    fs::remove_all(out);
    fs::create_directory(out);
    return std::vector<std::string>{root + "/acq", "1", rc, std::to_string(first), to, "0", out};
  };
  const double store = static_cast<double>(slices) * m * n * 4;
  std::printf("volume %d x %d rows x %d views, slices 0..%s, %s; store %.0f MB\n", n, height, m, last.c_str(),
              program.c_str(), store / 1e6);

  const double engine2 = EngineSliceSeconds(root + "/acq", 2, -a.rc);
  const double engine1 = EngineSliceSeconds(root + "/acq", 1, -a.rc);
  std::printf("engine, one slice: CBP_THREADS=2 %.3f s, CBP_THREADS=1 %.3f s\n", engine2, engine1);

  const std::string ref = root + "/ref", cur = root + "/cur", lines = root + "/lines";
  const RunFigures k2 = Run(bin, words(ref, 0, last), {{"CBP_THREADS", "2"}}, lines);
  std::printf("whole run, CBP_THREADS=2: %.3f s/slice = %.2f x the engine's one-slice time, peak %ld MB, "
              "%.3f processor s/slice\n",
              k2.seconds / slices, k2.seconds / slices / engine2, k2.peak_kib / 1024, k2.cpu / slices);
  const RunFigures one = Run(bin, words(cur, slices / 2, std::to_string(slices / 2)), {{"CBP_THREADS", "2"}}, lines);
  // QUELMO_MEMORY bounds the whole process: the least budget the run takes, plus an
  // eighth of the store.
  const long least = static_cast<long>(LeastMemoryBudget(bin, words(cur, 0, last), {{"CBP_THREADS", "2"}}, lines));
  const long share = static_cast<long>(store / 8);
  const long budget = least + share;
  const RunFigures slabs = Run(bin, words(cur, 0, last), {{"CBP_THREADS", "2"}, {"QUELMO_MEMORY", std::to_string(budget)}}, lines);
  std::printf("budget least %ld MB + 1/8 of the store %ld MB = %ld MB, CBP_THREADS=2: %.3f s/slice = %.3f x "
              "unlimited, %.3f processor s/slice; peak %ld MB (one-slice run %ld MB); files %s\n",
              least >> 20, share >> 20, budget >> 20, slabs.seconds / slices, slabs.seconds / k2.seconds,
              slabs.cpu / slices, slabs.peak_kib / 1024, one.peak_kib / 1024, SameFiles(ref, cur) ? "identical" : "DIFFERENT");

  const RunFigures c1 = Run(bin, words(ref, 0, last), {{"CBP_THREADS", "1"}, {"QUELMO_CORES", "1"}}, lines);
  std::printf("whole run, CBP_THREADS=1 QUELMO_CORES=1: %.3f s/slice = %.2f x the engine's one-slice time, "
              "%.3f processor s/slice\n",
              c1.seconds / slices, c1.seconds / slices / engine1, c1.cpu / slices);
  const RunFigures c2 = Run(bin, words(cur, 0, last), {{"CBP_THREADS", "1"}, {"QUELMO_CORES", "2"}}, lines);
  std::printf("whole run, CBP_THREADS=1 QUELMO_CORES=2: %.3f s/slice, %.2f x the throughput of QUELMO_CORES=1, "
              "%.3f processor s/slice; files %s\n",
              c2.seconds / slices, c1.seconds / c2.seconds, c2.cpu / slices, SameFiles(ref, cur) ? "identical" : "DIFFERENT");
  // More processors where this machine's run may use them, and the default (every
  // usable processor, QUELMO_CORES unset).
  for (int cores = 4; cores <= UsableProcessors(); cores *= 2) {
    const RunFigures c = Run(bin, words(cur, 0, last), {{"CBP_THREADS", "1"}, {"QUELMO_CORES", std::to_string(cores)}}, lines);
    std::printf("whole run, CBP_THREADS=1 QUELMO_CORES=%d: %.3f s/slice, %.2f x the throughput of QUELMO_CORES=1; files %s\n",
                cores, c.seconds / slices, c1.seconds / c.seconds, SameFiles(ref, cur) ? "identical" : "DIFFERENT");
  }
  const RunFigures all = Run(bin, words(cur, 0, last), {{"CBP_THREADS", "1"}}, lines);
  std::printf("whole run, CBP_THREADS=1, QUELMO_CORES unset (%d usable processors): %.3f s/slice, %.2f x the "
              "throughput of QUELMO_CORES=1; files %s\n",
              UsableProcessors(), all.seconds / slices, c1.seconds / all.seconds, SameFiles(ref, cur) ? "identical" : "DIFFERENT");
  fs::remove_all(root);
  return 0;
}

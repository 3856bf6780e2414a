// Speed of a slice, plain scalar path against fast path, in one run on one
// machine. For each size it writes an acquisition with the fixture writer (a few
// rows, a phantom of ellipses), fills the sinogram of the middle row the way the
// driver does, and times:
//   - normalisation: every view read and -ln taken of every row (what a literal
//     implementation does) against the driver's store of the kept rows only,
//     which normalises just those rows on CBP_THREADS threads;
//   - per slice (median of the repeats): filtering, back projection and scaling
//     as worker 0 saw them, the reduction of the other workers' images, the whole
//     CBP, and writing the slice file; and the back projection in nanoseconds per
//     pixel-view update (region pixels times views, wall clock over K threads).
// Both paths must give the same slice; the bench says so on each line.
// Last, one slice out of a tall acquisition, end to end (scan, normalisation,
// reconstruction, writing), literal against fast.
//
//   backproject_bench [--quick] [--no-tall] [--large-only] [--repeats R] [--isa portable|avx2|avx512]...
//
// --quick: one repeat, no 2048-channel single-thread runs, no tall case.
// --large-only: only the 2048-channel case. --isa (repeatable): the fast paths to
// measure, each against the same plain run (default: every instruction set this
// processor has); a summary of the ratios, and of two threads against one, ends
// the report. The
// temporary acquisitions go to a fresh folder under $TMPDIR (default /tmp) and are
// removed at the end.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/projection_store.h"
#include "engine/cbp.h"
#include "engine/cbp_internal.h"
#include "engine/kernels.h"
#include "input/hipic_source.h"
#include "input/rhp.h"
#include "input/scan.h"
#include "output/sif_f_fast.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string MakeDir(const std::string& parent, const std::string& name) {
  const std::string dir = parent + "/" + name;
  std::filesystem::create_directory(dir);
  return dir;
}

std::vector<Isa> fastIsas;  // the fast paths measured, each against the plain one

void SetThreads(int k) { setenv("CBP_THREADS", std::to_string(k).c_str(), 1); }

// Every view read whole and -ln taken of every row; row `keep` of each view
// kept as the sinogram row. Returns the seconds taken.
double NormaliseEveryRow(HiPicScan* scan, int keep, std::vector<float>* sinogram) {
  const int w = scan->width, h = scan->height;
  std::vector<float> row(static_cast<std::size_t>(w));
  sinogram->assign(static_cast<std::size_t>(scan->nviews) * w, 0.0f);
  const auto start = Clock::now();
  for (int j = 0; j < scan->nviews; ++j) {
    ReadHiPic(scan, j);
    for (int r = 0; r < h; ++r) {
      const float* t = scan->trans[r];
      for (int c = 0; c < w; ++c) row[c] = MinusLog(t[c]);
      if (r == keep) std::copy(row.begin(), row.end(), sinogram->begin() + static_cast<std::ptrdiff_t>(j) * w);
    }
  }
  return Since(start);
}

struct SliceFigures {
  double slice, filter, backproject, scale, reduce, write, filterSlowest;
  std::vector<float> cells;
};

// Times `repeats` slices (after one warm-up) on the path chosen by the caller.
SliceFigures TimeSlices(float** P, const std::vector<float>& sinogram, int n, int m, double r0, int repeats,
                        const std::string& file) {
  std::vector<double> slice, filter, backproject, scale, reduce, write, filterSlowest;
  float** result = nullptr;
  PhaseClock clock(InspectCBP().K);
  TimeCBP(&clock);
  for (int r = -1; r < repeats; ++r) {
    for (int v = 0; v < m; ++v) std::copy_n(sinogram.data() + static_cast<std::size_t>(v) * n, n, P[v]);
    auto start = Clock::now();
    result = CBP(1.0, r0, 0.0);
    const double t = Since(start);
    start = Clock::now();
    StoreImageFile_Float(file.c_str(), n, n, result, SIF_F_desc);
    const double tw = Since(start);
    if (r < 0) continue;  // warm-up
    const PhaseTimes phases = clock.times;
    slice.push_back(t);
    filter.push_back(phases.filter);
    backproject.push_back(phases.backproject);
    scale.push_back(phases.scale);
    reduce.push_back(phases.reduce);
    filterSlowest.push_back(phases.filterSlowest);
    write.push_back(tw);
  }
  TimeCBP(nullptr);
  return SliceFigures{Median(slice), Median(filter), Median(backproject), Median(scale), Median(reduce),
                      Median(write), Median(filterSlowest), std::vector<float>(result[0], result[0] + static_cast<std::size_t>(n) * n)};
}

double RegionUpdates(int m) {
  const EngineState s = InspectCBP();
  double pixels = 0;
  for (int i = s.v1; i <= s.v2; ++i) pixels += std::max(0, s.dH[i] + 1);
  return pixels * m;
}

void PrintSlice(int n, int m, int k, const char* path, const SliceFigures& f, double updates, const char* same) {
  std::printf("%5d %5d %2d  %-15s %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f %8.4f %9.4f  %s\n", n, m, k, path, f.slice,
              f.filter, f.filterSlowest, f.backproject, f.scale + f.reduce, f.write, f.slice + f.write,
              f.backproject / updates * 1e9, same);
}

// One fast path against the plain one, for the summary.
struct Ratio {
  int n, m, k;
  Isa isa;
  double plainSlice, fastSlice, slice, backproject, filter;
};
std::vector<Ratio> ratios;

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The sizes of a slice: plain and fast paths side by side for each thread count.
void SliceCase(const std::string& tmp, int n, int m, const std::vector<int>& threads, int repeats) {
  const int height = 4, keep = height / 2;
  const std::string dir = MakeDir(tmp, "acq" + std::to_string(n));
  acq::WriteAcquisition(dir, BenchmarkScan(n, height, m));
  const std::string file = tmp + "/slice.tif";

  // Normalisation, both ways, with the default thread count.
  SetThreads(2);
  HiPicScan scan;
  InitReadHiPic(dir.c_str(), &scan);
  std::vector<float> sinogram;
  const double every = NormaliseEveryRow(&scan, keep, &sinogram);
  const KeptRows kept = WorkOutKeptRows(keep, keep, 0.0, height);
  ProjectionStore store(kept, 0.0, m, n);
  auto start = Clock::now();
  store.Fill(Scan(std::make_unique<HiPicSource>(scan), scan.nviews), 2, DefaultKernels().minusLnRow);
  const double only = Since(start);
  TermReadHiPic(&scan);
  if (!std::equal(sinogram.begin(), sinogram.end(), store.Row(0, 0)))
    std::printf("warning: the kept row differs from the full normalisation\n");
  std::printf("%5d %5d  normalisation: every row of every view %.4f s, kept row only %.4f s (%.1fx)\n", n, m,
              every, only, every / only);

  const double r0 = -BenchmarkScan(n, height, m).rc;
  for (int k : threads) {
    SetThreads(k);
    float** P = InitCBP(n, m, k);
    if (P == nullptr) {
      std::fprintf(stderr, "not enough memory for N = %d, M = %d.\n", n, m);
      std::exit(1);
    }
    UseKernels(PlainKernels());
    const SliceFigures plain = TimeSlices(P, sinogram, n, m, r0, repeats, file);
    const double updates = RegionUpdates(m);
    PrintSlice(n, m, k, "plain", plain, updates, "");
    for (Isa isa : fastIsas) {
      UseKernels(KernelsFor(isa));
      const SliceFigures fast = TimeSlices(P, sinogram, n, m, r0, repeats, file);
      const char* same = SameBits(plain.cells, fast.cells) ? "identical" : "DIFFERENT";
      char name[32];
      std::snprintf(name, sizeof name, "fast %s", CBPKernels().name);
      PrintSlice(n, m, k, name, fast, updates, same);
      ratios.push_back(Ratio{n, m, k, isa, plain.slice, fast.slice, plain.slice / fast.slice,
                             plain.backproject / fast.backproject, plain.filter / fast.filter});
    }
    TermCBP();
  }
  std::filesystem::remove_all(dir);
}

// One slice out of a tall acquisition, end to end.
void TallCase(const std::string& tmp, int n, int height, int m) {
  const int keep = height / 2;
  const std::string dir = MakeDir(tmp, "tall");
  std::printf("\nwriting the tall acquisition (%d x %d x %d views, %.1f GB) ...\n", n, height, m,
              2.0 * n * height * m / 1e9);
  std::fflush(stdout);
  acq::WriteAcquisition(dir, BenchmarkScan(n, height, m));
  const std::string file = tmp + "/slice.tif";
  const double r0 = -BenchmarkScan(n, height, m).rc;
  SetThreads(2);

  // Literal: every row of every view normalised, the plain path.
  auto start = Clock::now();
  HiPicScan scan;
  InitReadHiPic(dir.c_str(), &scan);
  std::vector<float> sinogram;
  NormaliseEveryRow(&scan, keep, &sinogram);
  TermReadHiPic(&scan);
  float** P = InitCBP(n, m, CheckThreadCount(std::getenv("CBP_THREADS"), m));
  for (int v = 0; v < m; ++v) std::copy_n(sinogram.data() + static_cast<std::size_t>(v) * n, n, P[v]);
  UseKernels(PlainKernels());
  float** slice = CBP(1.0, r0, 0.0);
  StoreImageFile_Float(file.c_str(), n, n, slice, SIF_F_desc);
  const std::vector<float> literal(slice[0], slice[0] + static_cast<std::size_t>(n) * n);
  TermCBP();
  const double literalTime = Since(start);

  // Fast: the driver's store of the kept row, the fast path.
  start = Clock::now();
  HiPicScan scan2;
  InitReadHiPic(dir.c_str(), &scan2);
  const KeptRows kept = WorkOutKeptRows(keep, keep, 0.0, height);
  ProjectionStore store(kept, 0.0, m, n);
  store.Fill(Scan(std::make_unique<HiPicSource>(scan2), scan2.nviews), 2, DefaultKernels().minusLnRow);
  TermReadHiPic(&scan2);
  P = InitCBP(n, m, CheckThreadCount(std::getenv("CBP_THREADS"), m));
  for (int v = 0; v < m; ++v) std::copy_n(store.Row(0, v), n, P[v]);
  UseKernels(KernelsFor(fastIsas.back()));
  slice = CBP(1.0, r0, 0.0);
  StoreImageFile_Float(file.c_str(), n, n, slice, SIF_F_desc);
  const bool same = SameBits(literal, std::vector<float>(slice[0], slice[0] + static_cast<std::size_t>(n) * n));
  TermCBP();
  const double fastTime = Since(start);
  std::printf("tall %d x %d x %d, slice %d, K = 2: literal %.2f s, fast %.2f s end to end (%.1fx), slices %s\n", n,
              height, m, keep, literalTime, fastTime, literalTime / fastTime, same ? "identical" : "DIFFERENT");
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, tall = true, largeOnly = false;
  int repeats = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
      tall = false;
      repeats = 1;
    } else if (std::strcmp(argv[i], "--no-tall") == 0) {
      tall = false;
    } else if (std::strcmp(argv[i], "--large-only") == 0) {
      largeOnly = true;
    } else if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--isa") == 0 && i + 1 < argc) {
      const std::string name = argv[++i];
      bool known = false;
      for (Isa isa : {Isa::kPortable, Isa::kAvx2, Isa::kAvx512})
        if (name == IsaName(isa) && isa <= SupportedIsa()) {
          fastIsas.push_back(isa);
          known = true;
        }
      if (!known) {
        std::fprintf(stderr, "--isa %s: not an instruction set of this processor\n", name.c_str());
        return 1;
      }
    } else {
      std::fprintf(stderr, "usage: backproject_bench [--quick] [--no-tall] [--large-only] [--repeats R] [--isa portable|avx2|avx512]...\n");
      return 1;
    }
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") + "/quelmo_bench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string tmp = pattern;
  if (fastIsas.empty())
    for (Isa isa : {Isa::kPortable, Isa::kAvx2, Isa::kAvx512})
      if (isa <= SupportedIsa()) fastIsas.push_back(isa);
  std::printf("widest instruction set: %s; %ld processors online; %d repeats per case (median)\n", IsaName(SupportedIsa()),
              sysconf(_SC_NPROCESSORS_ONLN), repeats);
  std::printf("filter: worker 0's filtering; filt max: the slowest worker's\n\n");
  std::printf("%5s %5s %2s  %-15s %8s %8s %8s %8s %8s %8s %8s %9s\n", "N", "M", "K", "path", "CBP s", "filter",
              "filt max", "backproj", "scl+red", "write", "slice+wr", "ns/update");

  if (!largeOnly) {
    SliceCase(tmp, 512, 360, {2}, repeats);
    SliceCase(tmp, 1024, 720, {2}, repeats);
  }
  SliceCase(tmp, 2048, 1500, quick ? std::vector<int>{2} : std::vector<int>{1, 2}, std::min(repeats, 3));

  std::printf("\nfast path against plain (whole slice, back projection, filtering of worker 0):\n");
  for (const Ratio& r : ratios)
    std::printf("%5d %5d %2d  %-8s slice %5.1fx  back projection %5.1fx  filtering %5.1fx\n", r.n, r.m, r.k,
                IsaName(r.isa), r.slice, r.backproject, r.filter);
  std::printf("\ntwo threads against one (slice time K = 1 / K = 2):\n");
  for (const Ratio& two : ratios)
    for (const Ratio& one : ratios)
      if (two.k == 2 && one.k == 1 && one.n == two.n && one.m == two.m && one.isa == two.isa)
        std::printf("%5d %5d  %-8s %.2fx (plain %.2fx)\n", two.n, two.m, IsaName(two.isa), one.fastSlice / two.fastSlice,
                    one.plainSlice / two.plainSlice);

  if (tall) {
    struct statvfs fs;
    const double need = 2.0 * 2048 * 2048 * 300 * 1.05;
    if (statvfs(tmp.c_str(), &fs) == 0 && static_cast<double>(fs.f_bavail) * fs.f_frsize > need) {
      TallCase(tmp, 2048, 2048, 300);
    } else {
      std::printf("\ntall case left out: not enough space under %s\n", tmp.c_str());
    }
  }
  std::filesystem::remove_all(tmp);
  return 0;
}

// A TIFF folder's whole run against the same scan as a HiPic directory: the built
// program run on both as a user runs it, in one run on one machine.
//
//   tiff_bench [--width N] [--height H] [--views M] [--rounds R] [--program quelmo|quelmo_ii]
//
// Defaults: 2048 channels, 8 rows, 1500 views, 3 rounds. The same counts are written
// as a HiPic directory and as TIFF folders (16-bit counts in one strip per file,
// floats of the same counts, 16-bit counts in deflate-compressed 256 x 256 tiles),
// on the folder's clock so that every run writes the same slices. Each round runs
// the program on the HiPic directory and then on each folder, whole volumes and once
// more with a memory budget of the least the run takes plus a quarter of the store
// (slabs: every view read again
// for each slab, in bands of rows). Figures printed, medians over the rounds: seconds
// per slice and processor seconds per slice, the folder's against the directory's,
// and whether the slices are identical.
// Everything goes to a fresh folder under $TMPDIR (default /tmp), removed at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/program_run.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"
#include "tools/acq/tiff_folder.h"

namespace {

namespace fs = std::filesystem;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Input {
  std::string name, dir;
  std::vector<double> seconds, cpu, budget_seconds, budget_cpu;
  bool identical = true;
};

}  // namespace

int main(int argc, char** argv) {
  BenchFlags flags{2048, 8, 1500, "quelmo", 3};
  (void)ParseBenchFlags(argc, argv, "--rounds", &flags);  // unknown flags are passed over
  const int n = flags.width, height = flags.height, m = flags.views, rounds = std::max(1, flags.count);
  const std::string program = flags.program;
  const std::string root = ScratchFolder("tiff");
  acq::TiffFolder folder;
  acq::Acquisition a = BenchmarkScan(n, height, m);
  a.i0_slope = 3;
  a.noise_seed = 7;
  a.noise_sigma = 20;
  a.i0_times.assign(2, 0.0);
  a = acq::OnFrameClock(a, folder);

  std::vector<Input> inputs(4);
  const char* names[][2] = {{"HiPic directory", "/hipic"},
                            {"TIFF u16, one strip a file", "/tiff_u16"},
                            {"TIFF f32, one strip a file", "/tiff_f32"},
                            {"TIFF u16, deflate tiles 256", "/tiff_tiles"}};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].name = names[i][0];
    inputs[i].dir = root + names[i][1];
  }
  for (const Input& in : inputs) fs::create_directories(in.dir);
  acq::WriteAcquisition(inputs[0].dir, a);
  acq::WriteTiffFolder(inputs[1].dir, a, folder);
  folder.layout.f32 = true;
  acq::WriteTiffFolder(inputs[2].dir, a, folder);
  folder.layout.f32 = false;
  folder.layout.tile = 256;
  folder.layout.compression = 8;  // deflate
  acq::WriteTiffFolder(inputs[3].dir, a, folder);

  const std::string bin = fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/" + program;
  char rc[32];
  std::snprintf(rc, sizeof rc, "%.17g", a.rc);
  const double store = static_cast<double>(height) * m * n * 4;
  // QUELMO_MEMORY bounds the whole process: the least budget the HiPic run takes,
  // plus a quarter of the store.
  const std::string lines = root + "/lines";
  const std::uint64_t least = LeastMemoryBudget(bin, {inputs[0].dir, "1", rc, "0", root + "/out0"}, {}, lines);
  fs::remove_all(root + "/out0");
  const std::string budget = std::to_string(least + static_cast<std::uint64_t>(store / 4));
  std::printf("%s: %d x %d rows x %d views, %d rounds; store %.0f MB, budget %s bytes\n", program.c_str(), n, height,
              m, rounds, store / 1e6, budget.c_str());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      Input& in = inputs[i];
      const std::string out = root + "/out" + std::to_string(i);
      fs::remove_all(out);
      fs::create_directory(out);
      const RunFigures whole = Run(bin, {in.dir, "1", rc, "0", out}, {}, lines);
      in.seconds.push_back(whole.seconds / height);
      in.cpu.push_back(whole.cpu / height);
      if (i > 0) in.identical = in.identical && SameFiles(root + "/out0", out);
      fs::remove_all(out);
      fs::create_directory(out);
      const RunFigures slabs = Run(bin, {in.dir, "1", rc, "0", out}, {{"QUELMO_MEMORY", budget}}, lines);
      in.budget_seconds.push_back(slabs.seconds / height);
      in.budget_cpu.push_back(slabs.cpu / height);
      if (i > 0) in.identical = in.identical && SameFiles(root + "/out0", out);
    }
  }
  const Input& ref = inputs[0];
  for (const Input& in : inputs) {
    std::printf("%-28s whole run %.3f s/slice (%.3f x), %.3f processor s/slice (%.3f x); budget %.3f s/slice "
                "(%.3f x), %.3f processor s/slice (%.3f x)%s\n",
                in.name.c_str(), Median(in.seconds), Median(in.seconds) / Median(ref.seconds), Median(in.cpu),
                Median(in.cpu) / Median(ref.cpu), Median(in.budget_seconds),
                Median(in.budget_seconds) / Median(ref.budget_seconds), Median(in.budget_cpu),
                Median(in.budget_cpu) / Median(ref.budget_cpu),
                &in == &ref ? "" : in.identical ? "; slices identical" : "; slices DIFFERENT");
  }
  fs::remove_all(root);
  return 0;
}

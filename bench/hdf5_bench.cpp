// HDF5 scans against HiPic, whole runs: one scan written as a HiPic directory and as
// NXtomo files (chunks of one frame, plain; deflated; shuffled and deflated), each
// reconstructed by the built program as a user runs it, every slice.
//
//   hdf5_bench [--width N] [--height H] [--views M] [--repeats R] [--program quelmo|quelmo_ii]
//
// Defaults: 2048 channels, 16 rows, 1500 views, 3 repeats. Printed per form: the file's
// size, the wall-clock seconds per slice (median of the repeats, the forms taken in
// turn so that a change of the machine's speed meets them all), the processor
// seconds per slice (all threads), the ratio of the median to HiPic's, and whether the
// slice files and lines equal HiPic's. Files go to a fresh folder under $TMPDIR
// (default /tmp), removed at the end.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/program_run.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/hdf5_fixture.h"
#include "tools/acq/acquisition.h"
#include "tools/h5/hdf5_writer.h"

namespace {

namespace fs = std::filesystem;
std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  BenchFlags flags{2048, 16, 1500, "quelmo", 3};
  if (!ParseBenchFlags(argc, argv, "--repeats", &flags)) {
    std::fprintf(stderr, "usage: hdf5_bench [--width N] [--height H] [--views M] [--repeats R] [--program P]\n");
    return 2;
  }
  const int n = flags.width, height = flags.height, m = flags.views, repeats = flags.count;
  const std::string program = flags.program;
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir ? tmpdir : "/tmp") + "/hdf5_bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  const std::string bin = std::string(QUELMO_BIN_DIR) + "/" + program;

  acq::Acquisition a = BenchmarkScan(n, height, m);
  a.noise_seed = 7;
  a.noise_sigma = 40;
  UseFramePlaces(&a);
  fs::create_directory(root / "hipic");
  const acq::WrittenAcquisition written = acq::WriteAcquisition(root / "hipic", a);
  const h5w::ScanCounts counts = CountsOf(a, written);
  struct Form {
    const char* name;
    fs::path path;
  };
  std::vector<Form> forms = {{"HiPic", root / "hipic"},
                             {"NXtomo, frame chunks", root / "plain.nxs"},
                             {"NXtomo, deflate 4", root / "deflate.nxs"},
                             {"NXtomo, shuffle + deflate 4", root / "shuffle.nxs"}};
  h5w::WriteNxtomo(forms[1].path, counts, h5w::Type::kU16, h5w::FrameChunks(1, height, n));
  h5w::WriteNxtomo(forms[2].path, counts, h5w::Type::kU16, h5w::FrameChunks(1, height, n, 4));
  h5w::Storage shuffled = h5w::FrameChunks(1, height, n, 4);
  shuffled.shuffle = true;
  h5w::WriteNxtomo(forms[3].path, counts, h5w::Type::kU16, shuffled);

  const std::string centre = std::to_string((n - 1) / 2.0 + 0.25);
  std::vector<std::vector<double>> wall(forms.size()), cpu(forms.size());
  std::vector<bool> same(forms.size(), true);
  for (int r = 0; r < repeats; ++r)
    for (std::size_t f = 0; f < forms.size(); ++f) {
      const fs::path out = root / ("out" + std::to_string(f));
      fs::remove_all(out);
      fs::create_directory(out);
      const RunFigures x = Run(bin, {forms[f].path, "1", centre, "0", out}, {}, root / ("lines" + std::to_string(f)));
      wall[f].push_back(x.seconds / height);
      cpu[f].push_back(x.cpu / height);
      if (f > 0)
        same[f] = same[f] && SameFiles(out, root / "out0") && Bytes(root / "lines0") == Bytes(root / ("lines" + std::to_string(f)));
    }
  std::printf("%s, %d x %d rows x %d views, every slice, median of %d runs\n", program.c_str(), n, height, m, repeats);
  std::printf("| form | size MB | s/slice | cpu s/slice | x HiPic | identical |\n|---|---|---|---|---|---|\n");
  const double base = Median(wall[0]);
  for (std::size_t f = 0; f < forms.size(); ++f) {
    std::uintmax_t size = 0;
    if (fs::is_directory(forms[f].path)) {
      for (const auto& e : fs::directory_iterator(forms[f].path)) size += e.file_size();
    } else {
      size = fs::file_size(forms[f].path);
    }
    std::printf("| %s | %.1f | %.3f | %.3f | %.3f | %s |\n", forms[f].name, size / 1e6, Median(wall[f]), Median(cpu[f]),
                Median(wall[f]) / base, f == 0 ? "" : same[f] ? "yes" : "NO");
  }
  fs::remove_all(root);
  return 0;
}

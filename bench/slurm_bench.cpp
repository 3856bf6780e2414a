// A 256-slice volume through quelmo_slurm on a throw-away SLURM cluster of two nodes
// on this machine (one processor each), against one run of quelmo on the same
// machine with both processors.
//
//   slurm_bench [--width N] [--views M] [--height H] [--ranges R]
//
// Defaults: 384 channels, 480 views, 256 rows (slices), quelmo_slurm's default ranges.
// Figures printed: one run's seconds (QUELMO_CORES=2); the cluster's start-up (first
// daemon to both nodes idle); submit to the last task done (squeue empty), and its
// ratio to one run; whether the files and lines are those of one run.
// Needs slurmctld, slurmd, slurm-client and munge installed, and root.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cluster/slurm_cluster.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::map<std::string, std::string> SliceFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadWholeFile(e.path().string());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 384, views = 480, height = 256;
  std::string ranges;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--views")) views = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--height")) height = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--ranges")) ranges = argv[i + 1];
  }
  if (const auto why = SlurmCluster::Unavailable()) {
    std::printf("slurm_bench: no SLURM here: %s\n", why->c_str());
    return 1;
  }
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string acq = tmp / "acq";
  fs::create_directory(acq);
  acq::Acquisition a = BenchmarkScan(width, height, views);
  acq::WriteAcquisition(acq, a);
  const std::string rc = std::to_string(a.rc);

  RunOptions one_options;
  one_options.env["CBP_THREADS"] = "2";
  one_options.env["QUELMO_CORES"] = "2";
  one_options.time_limit = std::chrono::hours(1);
  fs::create_directory(tmp / "one");
  auto t = Clock::now();
  const RunResult one = RunProgram(ProgramPath("quelmo"), {acq, "1", rc, "0", tmp / "one"}, one_options);
  const double one_seconds = Since(t);
  if (one.status != 0) {
    std::printf("slurm_bench: one run failed: %s", one.err.c_str());
    return 1;
  }

  fs::create_directory(tmp / "cluster");
  SlurmCluster cluster(tmp / "cluster");
  if (!cluster.ok()) {
    std::printf("slurm_bench: the cluster did not come up\n%s", cluster.Log().c_str());
    return 1;
  }
  RunOptions options;
  options.env = cluster.Env();
  options.env["CBP_THREADS"] = "2";
  options.env["QUELMO_CORES"] = "1";
  options.time_limit = std::chrono::hours(1);
  fs::create_directory(tmp / "out");
  std::vector<std::string> args{"submit"};
  if (!ranges.empty()) args.push_back("--ranges=" + ranges);
  args.insert(args.end(), {"--", acq, "1", rc, "0", tmp / "out"});
  t = Clock::now();
  const RunResult submit = RunProgram(ProgramPath("quelmo_slurm"), args, options);
  if (submit.status != 0 || !cluster.WaitForEmptyQueue(std::chrono::hours(1))) {
    std::printf("slurm_bench: the job failed: %s\n%s", submit.err.c_str(), cluster.Log().c_str());
    return 1;
  }
  const double array_seconds = Since(t);
  const RunResult check = RunProgram(ProgramPath("quelmo_slurm"), {"check", tmp / "out"}, options);
  const bool same = check.status == 0 && check.out == one.out && SliceFiles(tmp / "out") == SliceFiles(tmp / "one");
  std::printf("%d slices of %d x %d, %d views; %s", height, width, width, views, submit.out.c_str());
  std::printf("one run (2 cores):            %8.2f s\n", one_seconds);
  std::printf("cluster start-up:             %8.2f s\n", cluster.start_seconds());
  std::printf("submit -> done (2 nodes x 1): %8.2f s  (%.2f x one run; %.2f x one run + start-up)\n", array_seconds,
              array_seconds / one_seconds, array_seconds / (one_seconds + cluster.start_seconds()));
  std::printf("files and lines of one run:   %s\n", same ? "identical" : "DIFFERENT");
  return same ? 0 : 1;
}

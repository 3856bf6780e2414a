// The recipe of examples/cluster: a volume split into jobs by GNU parallel gives the
// files and lines of one run.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

std::string Recipe(const std::string& name) { return std::string(QUELMO_SOURCE_DIR) + "/examples/cluster/" + name; }

std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadWholeFile(e.path().string());
  return files;
}

struct SplitCase {
  const char* name;
  int height;
  std::vector<std::string> middle;  // the quelmo words between the directory and RA0
  int njobs;
};

class ClusterRecipes : public testing::TestWithParam<SplitCase> {
 protected:
  void SetUp() override {
    const SplitCase& c = GetParam();
    dir = tmp / "acq";
    fs::create_directory(dir);
    acq::Acquisition a = MakeScan(16, c.height, 12, 7.8, {acq::Ellipse{0.5, 0.2, 5, 3, 20, 0.05, 1, c.height - 2}});
    a.dz = c.middle.size() == 3 ? std::stod(c.middle[2]) : 0.0;
    a.noise_seed = 9;
    a.noise_sigma = 30;
    acq::WriteAcquisition(dir, a);
    options.env["QUELMO"] = ProgramPath("quelmo");
    options.env["CBP_THREADS"] = "3";
  }
  // The words of a run: directory, middle, RA0 and a fresh output directory.
  std::vector<std::string> Words(const std::string& out) {
    fs::create_directory(out);
    std::vector<std::string> w{dir};
    w.insert(w.end(), GetParam().middle.begin(), GetParam().middle.end());
    w.insert(w.end(), {"30", out});
    return w;
  }
  TempDir tmp;
  std::string dir;
  RunOptions options;
};

TEST_P(ClusterRecipes, SplitRunsGiveTheFilesAndLinesOfOneRun) {
  const SplitCase& c = GetParam();
  const RunResult one = RunProgram(ProgramPath("quelmo"), Words(tmp / "one"), options);
  ASSERT_EQ(0, one.status) << one.err;
  ASSERT_FALSE(one.out.empty());
  const std::map<std::string, std::string> want = Files(tmp / "one");

  std::vector<std::string> args = Words(tmp / "parallel");
  args.insert(args.begin(), std::to_string(c.njobs));
  const RunResult parallel = RunProgram(Recipe("run-parallel.sh"), args, options);
  ASSERT_EQ(0, parallel.status) << parallel.err;
  EXPECT_EQ("", parallel.err);
  EXPECT_EQ(one.out, parallel.out);
  EXPECT_EQ(want, Files(tmp / "parallel"));
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ClusterRecipes,
    testing::Values(SplitCase{"three_jobs", 7, {"1", "7.8"}, 3},
                    SplitCase{"drift_down", 6, {"1", "7.8", "1.5"}, 4},        // 8 slices
                    SplitCase{"drift_up", 5, {"1", "7.8", "-0.4"}, 2},         // 6 slices
                    SplitCase{"more_jobs_than_slices", 3, {"1", "7.8"}, 5}),
    [](const testing::TestParamInfo<SplitCase>& i) { return std::string(i.param.name); });

TEST(ClusterRecipeFailures, AFailingJobFailsTheRunWithItsMessage) {
  TempDir tmp;
  const std::string dir = tmp / "acq";
  fs::create_directory(dir);
  acq::WriteAcquisition(dir, MakeScan(12, 4, 6, 5.5));
  RunOptions options;
  options.env["QUELMO"] = ProgramPath("quelmo_ii");
  const RunResult r = RunProgram(Recipe("run-parallel.sh"), {"2", dir, "1", "99", "0", tmp.path()}, options);
  EXPECT_NE(0, r.status);
  EXPECT_NE(std::string::npos, r.err.find("bad rotation center (used as origin of detector array).\n")) << r.err;
  const RunResult missing = RunProgram(Recipe("run-parallel.sh"), {"2", tmp.path(), "1", "5", "0", tmp.path()}, options);
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ(tmp.path() + "/dark.img : file not found.\n", missing.err);
}

// The order in which jobs end is up to the machine: here the later job always fails
// while the first still runs (and is stopped), and its message must still be heard.
TEST(ClusterRecipeFailures, AJobFailingBeforeAnEarlierOneEndsIsHeard) {
  TempDir tmp;
  const std::string dir = tmp / "acq";
  fs::create_directory(dir);
  acq::Acquisition a;
  a.width = 12;
  a.height = 4;
  a.nviews = 6;
  acq::WriteAcquisition(dir, a);
  // Arguments: directory, Dr, RC, first slice, last slice, RA0, TG/.
  const std::string stub = tmp / "stub";
  {
    std::ofstream f(stub);
    f << "#!/bin/sh\n"
         "if [ \"$4\" = 0 ]; then echo \"slice 0\"; exec sleep 30; fi\n"
         "echo \"job $4 failed.\" >&2\n"
         "exit 1\n";
  }
  fs::permissions(stub, fs::perms::owner_all);
  RunOptions options;
  options.env["QUELMO"] = stub;
  const RunResult r = RunProgram(Recipe("run-parallel.sh"), {"2", dir, "1", "5", "0", tmp.path()}, options);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("job 2 failed.\n")) << r.err;
}

}  // namespace

// Whole volumes under a memory budget and on several cores: the files and lines of
// every budget and every QUELMO_CORES are those of one unlimited run, with both
// programs; the settings' bad values and the progress lines.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/least_budget.h"
#include "tests/support/reconstruction.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"quelmo", "quelmo_ii"};

class Volumes : public testing::Test {
 protected:
  void Write(int width, int height, int nviews, double dz) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    acq::Acquisition a = ObjectScan(width, height, nviews);
    a.dz = dz;
    a.noise_seed = 7;
    a.noise_sigma = 20;
    acq::WriteAcquisition(dir, a);
  }
  Outcome Reconstruct(const std::string& program, const std::vector<std::string>& middle,
                      std::map<std::string, std::string> env) {
    RunOptions options;
    options.env["CBP_THREADS"] = "2";
    for (const auto& [name, value] : env) options.env[name] = value;
    return RunReconstruction(program, dir, middle, out, options);
  }
  TempDir tmp;
  std::string dir = tmp / "acq", out = tmp / "out";
};

struct BudgetCase {
  const char* name;
  int height;
  double dz;
  std::vector<std::string> middle;  // between the directory and the output directory
  int one_slice_rows;               // the most rows one slice of the range needs
  int range_rows;                   // the rows of the whole range
};

// A 12-pixel-wide acquisition of 9 views: with CBP_THREADS 2 a kept row costs
// 12 * (4 * 9 + 2 * 2) = 480 bytes, and the mapped reader's pages 2 * 12 * 2 more.
// From the least budget the run takes (one slice's rows beside the process itself)
// up, row by row, to the whole range at once, every budget gives the same files and
// lines; a budget below the process's own size writes nothing.
TEST_F(Volumes, EveryBudgetGivesTheFilesAndLinesOfAnUnlimitedRun) {
  const int per_row = 480 + 48;
  const BudgetCase cases[] = {
      {"no_drift", 7, 0, {"1", "5.8", "0"}, 1, 7},
      {"drift_down", 6, 2.6, {"1", "5.8", "2.6", "0"}, 4, 6},          // slice i takes rows i-3..i
      {"drift_up_range", 8, -1.7, {"1", "5.8", "-1.7", "2", "9", "0"}, 3, 8},
      {"range", 9, 0, {"1", "5.8", "3", "7", "0"}, 1, 5},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write(12, c.height, 9, c.dz);
    // The two programs differ only in how they fetch pixels: one least budget for both.
    const std::uint64_t least = LeastBudget([&](std::uint64_t budget) {
      return Reconstruct("quelmo", c.middle, {{"QUELMO_CORES", "2"}, {"QUELMO_MEMORY", std::to_string(budget)}})
                 .run.status == 0;
    });
    for (const char* program : kPrograms) {
      SCOPED_TRACE(program);
      const Outcome whole = Reconstruct(program, c.middle, {{"QUELMO_MEMORY", "1G"}});
      ASSERT_EQ(0, whole.run.status) << whole.run.err;
      ASSERT_FALSE(whole.files.empty());
      for (int rows = 0; rows <= c.range_rows - c.one_slice_rows; ++rows) {
        const std::string budget = TightBudget(least + static_cast<std::uint64_t>(rows) * per_row);
        SCOPED_TRACE(budget);
        const Outcome o = Reconstruct(program, c.middle, {{"QUELMO_CORES", "2"}, {"QUELMO_MEMORY", budget}});
        ASSERT_EQ(0, o.run.status) << o.run.err;
        EXPECT_EQ("", o.run.err);
        EXPECT_EQ(whole.run.out, o.run.out);
        EXPECT_EQ(whole.files, o.files);
      }
      const Outcome short_of_one = Reconstruct(program, c.middle, {{"QUELMO_MEMORY", "1M"}});
      EXPECT_EQ(1, short_of_one.run.status);
      EXPECT_EQ("memory allocation error.\n", short_of_one.run.err);
      EXPECT_EQ("", short_of_one.run.out);
      EXPECT_TRUE(short_of_one.files.empty());
    }
  }
}

TEST_F(Volumes, EveryCoreCountGivesIdenticalBytes) {
  Write(16, 9, 10, 1.2);
  for (const char* program : kPrograms) {
    SCOPED_TRACE(program);
    for (const char* shares : {"1", "3"}) {
      SCOPED_TRACE(shares);
      const Outcome one = Reconstruct(program, {"1", "7.8", "1.2", "0"}, {{"CBP_THREADS", shares}, {"QUELMO_CORES", "1"}});
      ASSERT_EQ(0, one.run.status) << one.run.err;
      // The least budget of the most cores, and a few slices' rows more: slabs and
      // slices in flight together.
      const std::uint64_t least = LeastBudget([&](std::uint64_t budget) {
        return Reconstruct("quelmo", {"1", "7.8", "1.2", "0"},
                           {{"CBP_THREADS", shares}, {"QUELMO_CORES", "4"}, {"QUELMO_MEMORY", std::to_string(budget)}})
                   .run.status == 0;
      });
      const std::string tight = TightBudget(least + 3 * 16 * (4 * 10 + 2 * 2 * 3));
      for (const char* cores : {"2", "3", "4"}) {
        for (const std::string& memory : {std::string("1G"), tight}) {
          SCOPED_TRACE(std::string(cores) + " " + memory);
          const Outcome o = Reconstruct(program, {"1", "7.8", "1.2", "0"},
                                        {{"CBP_THREADS", shares}, {"QUELMO_CORES", cores}, {"QUELMO_MEMORY", memory}});
          ASSERT_EQ(0, o.run.status) << o.run.err;
          EXPECT_EQ(one.run.out, o.run.out);
          EXPECT_EQ(one.files, o.files);
        }
      }
    }
  }
}

TEST_F(Volumes, BadSettingsEndWithTheirLine) {
  Write(8, 3, 4, 0);
  struct Bad {
    const char* name;
    const char* value;
    const char* err;
  };
  const Bad cases[] = {
      {"QUELMO_MEMORY", "lots", "bad QUELMO_MEMORY.\n"},       // not a number
      {"QUELMO_MEMORY", "0", "bad QUELMO_MEMORY.\n"},          // zero
      {"QUELMO_MEMORY", "8T", "bad QUELMO_MEMORY.\n"},         // unknown suffix
      {"QUELMO_MEMORY", "99999999999G", "bad QUELMO_MEMORY.\n"},  // overflow
      {"QUELMO_CORES", "0", "bad number of QUELMO_CORES.\n"},
      {"QUELMO_CORES", "2.5", "bad number of QUELMO_CORES.\n"},
      {"QUELMO_CORES", "", "bad number of QUELMO_CORES.\n"},
      {"QUELMO_PROGRESS", "yes", "bad QUELMO_PROGRESS.\n"},
  };
  for (const char* program : kPrograms)
    for (const Bad& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + c.name + "=" + c.value);
      const Outcome o = Reconstruct(program, {"1", "3.5", "0"}, {{c.name, c.value}});
      EXPECT_EQ(1, o.run.status);
      EXPECT_EQ(c.err, o.run.err);
      EXPECT_EQ("", o.run.out);
      EXPECT_TRUE(o.files.empty());
    }
}

TEST_F(Volumes, ProgressLinesOnlyWhenAskedFor) {
  Write(12, 5, 9, 0);
  const Outcome quiet = Reconstruct("quelmo", {"1", "5.8", "0"}, {});
  ASSERT_EQ(0, quiet.run.status);
  EXPECT_EQ("", quiet.run.err);  // standard error is no terminal: nothing
  const Outcome off = Reconstruct("quelmo", {"1", "5.8", "0"}, {{"QUELMO_PROGRESS", "0"}});
  EXPECT_EQ("", off.run.err);
  const Outcome on =
      Reconstruct("quelmo_ii", {"1", "5.8", "0"}, {{"QUELMO_PROGRESS", "1"}, {"QUELMO_CORES", "2"}});
  ASSERT_EQ(0, on.run.status) << on.run.err;
  EXPECT_EQ(quiet.run.out, on.run.out);
  EXPECT_EQ(quiet.files, on.files);
  // Plain lines: each phase closes with its count; a slow machine may add a line in between.
  std::istringstream lines(on.run.err);
  std::vector<std::string> closing;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.rfind("views read ", 0) == 0 || line.rfind("slices done ", 0) == 0) << line;
    if (line.find(" in ") != std::string::npos) closing.push_back(line.substr(0, line.find(" in ")));
  }
  EXPECT_EQ((std::vector<std::string>{"views read 9/9", "slices done 5/5 (2 at once)"}), closing);
}

// QUELMO_CORES unset: the processors of the affinity mask, one slice in flight on
// one processor and two on two; the same bytes either way, and as with the count
// given.
TEST_F(Volumes, DefaultCoresFollowTheAffinityMask) {
  if (access("/usr/bin/taskset", X_OK) != 0 || sysconf(_SC_NPROCESSORS_ONLN) < 2)
    GTEST_SKIP() << "needs taskset and two processors";
  Write(12, 5, 9, 0);
  const Outcome given = Reconstruct("quelmo", {"1", "5.8", "0"}, {{"QUELMO_CORES", "3"}});
  ASSERT_EQ(0, given.run.status) << given.run.err;
  const std::pair<const char*, const char*> masks[] = {{"0", "slices done 5/5"},
                                                       {"0,1", "slices done 5/5 (2 at once)"}};
  for (const auto& [cpus, closing] : masks) {
    SCOPED_TRACE(cpus);
    fs::remove_all(out);
    fs::create_directory(out);
    RunOptions options;
    options.env["CBP_THREADS"] = "2";
    options.env["QUELMO_PROGRESS"] = "1";
    const RunResult r =
        RunProgram("/usr/bin/taskset", {"-c", cpus, ProgramPath("quelmo"), dir, "1", "5.8", "0", out}, options);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(std::string(closing) + " in ")) << r.err;
    EXPECT_EQ(given.run.out, r.out);
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(out)) files[e.path().filename().string()] = ReadWholeFile(e.path());
    EXPECT_EQ(given.files, files);
  }
}

}  // namespace

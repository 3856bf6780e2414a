// QUELMO_MEMORY bounds the whole process: runs of one volume under budgets from the
// least that holds one slice to none at all never grow past the budget (peak resident
// size as wait4 reports it) and write the same bytes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/acquisition_fixture.h"
#include "tests/support/least_budget.h"
#include "tests/support/program_env.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

struct PeakRun {
  int status = -1;
  std::uint64_t peak_bytes = 0;  // ru_maxrss
};

// quelmo with the variables given (every other one unset), output to files; its exit
// status and peak resident size.
PeakRun RunMeasured(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& out_path) {
  std::vector<std::string> words{ProgramPath("quelmo")};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    ClearProgramVariables();
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  PeakRun r;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  return r;
}

std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadWholeFile(e.path());
  return files;
}

struct Setup {
  const char* name;
  std::map<std::string, std::string> env;
};

class MemoryPeak : public testing::TestWithParam<Setup> {};

TEST_P(MemoryPeak, StaysUnderTheBudgetWithTheSameBytes) {
  TempDir tmp;
  const std::string acq = tmp / "acq";
  fs::create_directory(acq);
  acq::Acquisition a = ObjectScan(192, 16, 240);
  a.dz = 1.5;
  acq::WriteAcquisition(acq, a);
  const std::vector<std::string> words{acq, "1", std::to_string(a.rc), "1.5", "0"};
  auto run = [&](std::optional<std::uint64_t> budget, const std::string& dir) {
    fs::create_directories(dir);
    std::map<std::string, std::string> env = GetParam().env;
    if (budget) env["QUELMO_MEMORY"] = std::to_string(*budget);
    std::vector<std::string> args = words;
    args.push_back(dir);
    return RunMeasured(args, env, dir + ".lines");
  };
  const PeakRun unlimited = run(std::nullopt, tmp / "unlimited");
  ASSERT_EQ(0, unlimited.status) << ReadWholeFile(tmp / "unlimited.lines.err");
  const std::map<std::string, std::string> want = Files(tmp / "unlimited");
  const std::string want_lines = ReadWholeFile(tmp / "unlimited.lines");
  std::printf("%s no budget peak %llu\n", GetParam().name, static_cast<unsigned long long>(unlimited.peak_bytes));

  // The least budget that holds one slice, to a quarter MiB: below it the run refuses
  // before reading anything.
  std::uint64_t low = 1 << 20, high = 1ull << 28;
  while (high - low > (256u << 10)) {
    const std::uint64_t mid = low + (high - low) / 2;
    const PeakRun probe = run(mid, tmp / "probe");
    if (probe.status == 0) {
      high = mid;
    } else {
      ASSERT_EQ("memory allocation error.\n", ReadWholeFile(tmp / "probe.lines.err"));
      low = mid;
    }
    fs::remove_all(tmp / "probe");
  }
  // The process's own pages move between runs on a busy machine (huge pages granted
  // or not, tests/support/least_budget.h): the tightest budget tried keeps that margin.
  const std::uint64_t least = high + kRunToRunMargin;
  const std::uint64_t whole = least + 18ull * 192 * 240 * 4 * 4;  // beyond every row kept at once
  for (const std::uint64_t budget : {least, least + least / 4, 2 * least, whole}) {
    std::string name = "b";
    name += std::to_string(budget);
    const std::string dir = tmp / name;
    const PeakRun r = run(budget, dir);
    ASSERT_EQ(0, r.status) << budget << ReadWholeFile(dir + ".lines.err");
    EXPECT_LE(r.peak_bytes, budget) << "budget " << budget << " (least " << least << ")";
    EXPECT_EQ(want_lines, ReadWholeFile(dir + ".lines")) << budget;
    EXPECT_EQ(want, Files(dir)) << budget;
    std::printf("%s budget %llu peak %llu\n", GetParam().name, static_cast<unsigned long long>(budget),
                static_cast<unsigned long long>(r.peak_bytes));
    name += "_peak";
    RecordProperty(name, std::to_string(r.peak_bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MemoryPeak,
    testing::Values(Setup{"plain", {{"CBP_THREADS", "3"}, {"QUELMO_CORES", "2"}}},
                    Setup{"rings_full_turn", {{"CBP_THREADS", "2"}, {"QUELMO_CORES", "2"}, {"QUELMO_RINGS", "all"},
                                              {"QUELMO_TURN", "full"}}},
                    Setup{"many_cores", {{"CBP_THREADS", "4"}, {"QUELMO_CORES", "8"}}}),
    [](const testing::TestParamInfo<Setup>& i) { return std::string(i.param.name); });

}  // namespace

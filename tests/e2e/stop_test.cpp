// Runs stopped by SIGTERM or SIGINT at different moments (while reading, between
// slices, in the middle of a slice file): the run ends with the signal's own
// status and leaves only complete slice files, each equal to the one an
// uninterrupted run writes, and no temporary file. Every slice whose line was
// printed has its file.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = ReadWholeFile(e.path().string());
  return files;
}

struct Moment {
  const char* name;
  const char* program;
  int signal;
  int after_lines;
  microseconds delay;
};
void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

const Moment kMoments[] = {
    {"term_while_reading", "quelmo", SIGTERM, 0, microseconds(2000)},
    {"int_while_reading", "quelmo_ii", SIGINT, 0, microseconds(20000)},
    {"term_right_after_first_slice", "quelmo", SIGTERM, 1, microseconds(0)},
    {"int_right_after_first_slice", "quelmo_ii", SIGINT, 1, microseconds(0)},
    {"term_during_third_slice", "quelmo_ii", SIGTERM, 2, microseconds(300)},
    {"int_during_third_slice", "quelmo", SIGINT, 2, microseconds(1000)},
    {"term_later", "quelmo", SIGTERM, 4, microseconds(3000)},
    {"int_later", "quelmo_ii", SIGINT, 5, microseconds(500)},
};

class StoppedRuns : public testing::TestWithParam<Moment> {};

TEST_P(StoppedRuns, LeaveOnlyCompleteSlices) {
  const Moment& m = GetParam();
  TempDir tmp;
  const std::string dir = tmp / "acq", out = tmp / "out", ref = tmp / "ref";
  for (const std::string& d : {dir, out, ref}) mkdir(d.c_str(), 0755);
  acq::WriteAcquisition(dir, MakeScan(256, 8, 90, 127.7, {acq::Ellipse{0, 0, 90, 60, 20, 0.01}}));
  RunOptions options;
  const RunResult whole = RunProgram(ProgramPath(m.program), {dir, "1", "127.7", "0", ref}, options);
  ASSERT_EQ(0, whole.status) << whole.err;
  const std::map<std::string, std::string> reference = Files(ref);

  options.stop_signal = m.signal;
  options.stop_after_lines = m.after_lines;
  options.stop_delay = m.delay;
  const RunResult r = RunProgram(ProgramPath(m.program), {dir, "1", "127.7", "0", out}, options);
  // A run that finished before the signal came is complete.
  if (r.status == 0) {
    EXPECT_EQ(reference, Files(out));
    return;
  }
  EXPECT_EQ(m.signal, r.signal) << r.err;
  EXPECT_EQ("", r.err);
  for (const auto& [name, bytes] : Files(out)) {
    ASSERT_TRUE(reference.count(name)) << "unexpected file " << name;
    EXPECT_TRUE(bytes == reference.at(name)) << name << " differs";
  }
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(fs::exists(out + "/" + line.substr(0, line.find('\t')) + ".tif")) << line;
}

INSTANTIATE_TEST_SUITE_P(Moments, StoppedRuns, testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

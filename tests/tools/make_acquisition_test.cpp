// The make_acquisition program as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the program with a 16x3 detector, 5 views and 3 I0 images, then checks its stdout, the
// folder's contents, the log and the size of one image file.
TEST(MakeAcquisition, WritesFolderAndOneSummaryLine) {
  TempDir dir;
  const std::string out = dir / "new/acq";  // created with its parent
  const RunResult r =
      RunProgram(ProgramPath("make_acquisition"),
                 {out, "--width", "16", "--height", "3", "--views", "5", "--i0", "3", "--phantom",
                  "disc", "--log-order", "shuffled", "--noise-seed", "4", "--comment", "10"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // Exactly one newline means the program prints a single summary line.
  EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
  // A find result of 0 means the summary starts with the folder path and the size and count
  // settings given above.
  EXPECT_EQ(0u, r.out.find(out + ": 16x3, 5 views, 3 I0 images")) << r.out;
  // dark, log, 3 I0 images, 5 views
  EXPECT_EQ(10, std::distance(std::filesystem::directory_iterator(out),
                              std::filesystem::directory_iterator()));
  const std::string log = ReadWholeFile(out + "/output.log");
  // One log line for each I0 image and each view: 3 + 5 = 8.
  EXPECT_EQ(8, std::count(log.begin(), log.end(), '\n'));
  // A 64-byte header, then the 10 comment bytes set by --comment, then 2 bytes for each of 16 x 3
  // pixels: 64 + 10 + 96 = 170 bytes.
  EXPECT_EQ(64u + 10u + 2u * 16u * 3u, ReadWholeFile(out + "/q0007.img").size());
}

TEST(MakeAcquisition, FullTurnSaysSo) {
  TempDir dir;
  const RunResult r = RunProgram(ProgramPath("make_acquisition"),
                                 {dir / "acq", "--width", "16", "--height", "1", "--views", "4", "--rc", "3.5",
                                  "--turn", "full"});
  ASSERT_EQ(0, r.status) << r.err;
  // The summary echoes the --rc value and the turn chosen by --turn.
  EXPECT_NE(std::string::npos, r.out.find("rc 3.5, full turn, noise")) << r.out;
}

class MakeAcquisitionBadArgs : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(MakeAcquisitionBadArgs, UsageAndStatus2) {
  TempDir dir;
  std::vector<std::string> args = GetParam();
  // Each "DIR" becomes a path inside the temporary folder, so that the check below can see whether
  // a rejected run created anything.
  for (std::string& a : args)
    if (a == "DIR") a = dir / "acq";
  const RunResult r = RunProgram(ProgramPath("make_acquisition"), args);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("usage: make_acquisition DIR")) << r.err;
  // A rejected command line must leave no folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "acq"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakeAcquisitionBadArgs,
    testing::Values(std::vector<std::string>{},                         // no folder
                    std::vector<std::string>{"DIR", "DIR"},             // two folders
                    std::vector<std::string>{"DIR", "--width"},         // value missing
                    std::vector<std::string>{"DIR", "--width", "0"},    // out of range
                    std::vector<std::string>{"DIR", "--views", "12x"},  // trailing text
                    std::vector<std::string>{"DIR", "--rc", ""},        // empty number
                    std::vector<std::string>{"DIR", "--phantom", "cube"},
                    std::vector<std::string>{"DIR", "--log-order", "random"},
                    std::vector<std::string>{"DIR", "--zingers", "2"},  // a fraction above 1
                    std::vector<std::string>{"DIR", "--turn", "quarter"},
                    std::vector<std::string>{"DIR", "--colour", "1"}));

}  // namespace

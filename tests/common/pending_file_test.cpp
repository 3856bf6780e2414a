// The file being written under a temporary name goes with the run, whichever
// thread fails; and the stop signals keep their status.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/pending_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(PendingFile, FailureOnAnotherThreadRemovesIt) {
  TempDir tmp;
  const std::string temp = tmp / ".part";
  // The block runs in a death-test child; exiting with 2 marks a create that failed, so only the
  // failure's own status 1 with its line passes.
  EXPECT_EXIT(
      {
        if (CreatePendingFile(temp.c_str()) < 0) std::_Exit(2);
        std::thread([] { FailLine("bad slice range."); }).join();
      },
      testing::ExitedWithCode(1), testing::Eq("bad slice range.\n"));
  // Checked in the parent once the child is gone: the temporary file must not outlive the child's
  // exit.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(PendingFile, CommitRenamesAndDiscardRemoves) {
  TempDir tmp;
  ASSERT_GE(CreatePendingFile((tmp / "a.part").c_str()), 0);
  EXPECT_TRUE(CommitPendingFile((tmp / "a").c_str()));
  ASSERT_GE(CreatePendingFile((tmp / "b.part").c_str()), 0);
  // DiscardPendingFile names no file: it acts on the one created last, b.part here, and leaves the
  // committed a alone.
  DiscardPendingFile();
  EXPECT_EQ(std::vector<fs::path>{tmp / "a"},
            std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()));
  // Created exclusively: an existing name is never taken over.
  EXPECT_EQ(-1, CreatePendingFile((tmp / "a").c_str()));
  EXPECT_EQ(EEXIST, errno);
}

TEST(PendingFile, FailedRenameRemovesIt) {
  TempDir tmp;
  fs::create_directories(tmp / "taken/by_a_folder");
  ASSERT_GE(CreatePendingFile((tmp / "c.part").c_str()), 0);
  // The target is a non-empty folder, so the rename fails; the commit reports false and still
  // removes c.part.
  EXPECT_FALSE(CommitPendingFile((tmp / "taken").c_str()));
  EXPECT_FALSE(fs::exists(tmp / "c.part"));
}

class StopSignals : public testing::TestWithParam<int> {};

TEST_P(StopSignals, RemoveTheFileAndEndWithTheSignal) {
  TempDir tmp;
  const std::string temp = tmp / ".part";
  // The child sends itself the signal; pause keeps it waiting until delivery, and it must end
  // killed by that signal, silent, with the file gone.
  EXPECT_EXIT(
      {
        RemovePendingFileOnStopSignals();
        if (CreatePendingFile(temp.c_str()) < 0) std::_Exit(2);
        kill(getpid(), GetParam());
        pause();
      },
      testing::KilledBySignal(GetParam()), testing::Eq(""));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, testing::Values(SIGINT, SIGTERM, SIGHUP));

// Started under nohup: a hang-up stays ignored.
TEST(StopSignalsIgnored, StayIgnored) {
  // SIGHUP is ignored first, as nohup leaves it; installing the stop handlers must keep it
  // ignored, so raise returns and the child exits 0.
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        RemovePendingFileOnStopSignals();
        raise(SIGHUP);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), testing::Eq(""));
}

}  // namespace

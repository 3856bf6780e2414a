// A slice file appears under its name only complete: it is written under a
// temporary name beside it and renamed when closed. What is at the name before
// (a file, a link) is replaced, never written through; a run stopped by a signal
// in the middle of a write leaves the name as it was and no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/pending_file.h"
#include "output/sif_f_fast.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string StoredBytes(const Image& img) {
  TempDir tmp;
  StoreImageFile_Float((tmp / "reference.tif").c_str(), img.width, img.height, img.rows.data(),
                       SIF_F_desc);
  return ReadWholeFile(tmp / "reference.tif");
}

TEST(Replace, ExistingFileBecomesTheNewSlice) {
  TempDir tmp;
  const Image img = GeneratedImage(6, 5);
  std::ofstream(tmp / "0001.tif") << std::string(100000, 'p');  // longer than the slice
  StoreImageFile_Float((tmp / "0001.tif").c_str(), 6, 5, img.rows.data(), SIF_F_desc);
  EXPECT_EQ(StoredBytes(img), ReadWholeFile(tmp / "0001.tif"));
  EXPECT_EQ(std::vector<std::string>{"0001.tif"}, Entries(tmp.path()));
}

TEST(Replace, SymbolicLinkIsReplacedNotWrittenThrough) {
  TempDir tmp;
  std::ofstream(tmp / "target") << "target text";
  ASSERT_EQ(0, symlink((tmp / "target").c_str(), (tmp / "0001.tif").c_str()));
  const Image img = GeneratedImage(4, 3);
  StoreImageFile_Float((tmp / "0001.tif").c_str(), 4, 3, img.rows.data(), SIF_F_desc);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(tmp / "0001.tif")));
  EXPECT_EQ(StoredBytes(img), ReadWholeFile(tmp / "0001.tif"));
  EXPECT_EQ("target text", ReadWholeFile(tmp / "target"));
}

// A link to a device at the slice's name: the link goes, the device stays.
TEST(Replace, LinkToADeviceIsReplacedAndTheDeviceStays) {
  TempDir tmp;
  ASSERT_EQ(0, symlink("/dev/full", (tmp / "0001.tif").c_str()));
  const Image img = GeneratedImage(4, 3);
  StoreImageFile_Float((tmp / "0001.tif").c_str(), 4, 3, img.rows.data(), SIF_F_desc);
  EXPECT_EQ(StoredBytes(img), ReadWholeFile(tmp / "0001.tif"));
  struct stat st;
  ASSERT_EQ(0, stat("/dev/full", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A new slice file has the permissions any new file gets: 0666 less the umask.
TEST(Replace, PermissionsFollowTheUmask) {
  TempDir tmp;
  const Image img = GeneratedImage(2, 2);
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}, mode_t{0277}}) {
    const mode_t saved = umask(mask);
    const std::string path = tmp / ("mask" + std::to_string(mask) + ".tif");
    StoreImageFile_Float(path.c_str(), 2, 2, img.rows.data(), SIF_F_desc);
    umask(saved);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0666 & ~mask, st.st_mode & 07777) << std::oct << mask;
  }
}

// The signal arrives in the middle of the samples: a file-size limit makes the
// write past 4 KiB raise SIGXFSZ, whose handler sends the stop signal from inside
// the write, on the writing thread.
int stop_signal = 0;
void StopOnFileSizeSignal(int) {
  const int saved_errno = errno;
  raise(stop_signal);
  errno = saved_errno;
}

// In the death-test child: the next write past 4 KiB sends `sig`.
void StopAfterFourKiB(int sig) {
  stop_signal = sig;
  signal(SIGXFSZ, StopOnFileSizeSignal);
  const rlimit limit{4096, 4096};
  setrlimit(RLIMIT_FSIZE, &limit);
}

class StoppedMidWrite : public testing::TestWithParam<int> {};

TEST_P(StoppedMidWrite, LeavesThePreviousFileAndNoTemporaryOne) {
  TempDir tmp;
  const std::string path = tmp / "0001.tif";
  std::ofstream(path) << "previous slice";
  const Image img = GeneratedImage(64, 64);  // 16 KiB of samples
  EXPECT_EXIT(
      {
        RemovePendingFileOnStopSignals();
        StopAfterFourKiB(GetParam());
        StoreImageFile_Float(path.c_str(), 64, 64, img.rows.data(), SIF_F_desc);
        std::_Exit(0);
      },
      testing::KilledBySignal(GetParam()), testing::Eq(""));
  EXPECT_EQ(std::vector<std::string>{"0001.tif"}, Entries(tmp.path()));
  EXPECT_EQ("previous slice", ReadWholeFile(path));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedMidWrite, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT    ? "SIGINT"
                                              : info.param == SIGTERM ? "SIGTERM"
                                                                      : "SIGHUP");
                         });

}  // namespace

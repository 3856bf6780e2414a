// Path "-": slices go to standard output, one whole file after another; the stream
// belongs to the caller and stays open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "output/sif_f_fast.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"

namespace {

// In the death-test child: standard output goes to `file` from here on.
void RedirectStdout(const char* file) {
  // Flushing first sends bytes already buffered to the old output, not to `file`.
  std::fflush(stdout);
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // After dup2, descriptor 1 keeps the file open, so the original descriptor can be closed.
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

// a.tif and b.tif are reference files. Only the exact name "-" means standard output, so "-x" and
// "--" become files in the folder made current by chdir. The trailing "still open" line shows the
// writer leaves the stream open.
TEST(SliceToStdout, DashWritesWholeFilesOneAfterAnother) {
  TempDir tmp;
  const Image a = GeneratedImage(3, 2), b = GeneratedImage(5, 4);
  StoreImageFile_Float((tmp / "a.tif").c_str(), 3, 2, a.rows.data(), SIF_F_desc);
  StoreImageFile_Float((tmp / "b.tif").c_str(), 5, 4, b.rows.data(), SIF_F_desc);
  EXPECT_EXIT(
      {
        if (chdir(tmp.path().c_str()) != 0) std::_Exit(2);
        RedirectStdout("stream.bin");
        StoreImageFile_Float("-", 3, 2, a.rows.data(), SIF_F_desc);
        StoreImageFile_Float("-x", 3, 2, a.rows.data(), SIF_F_desc);  // ordinary names
        StoreImageFile_Float("--", 5, 4, b.rows.data(), SIF_F_desc);
        StoreImageFile_Float("-", 5, 4, b.rows.data(), SIF_F_desc);
        std::fputs("still open\n", stdout);
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), testing::Eq(""));
  // The stream must be exactly a's file, b's file, then the text, with nothing between them.
  const std::string first = ReadWholeFile(tmp / "a.tif"), second = ReadWholeFile(tmp / "b.tif");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first + second + "still open\n" == ReadWholeFile(tmp / "stream.bin"));
  EXPECT_TRUE(first == ReadWholeFile(tmp / "-x"));
  EXPECT_TRUE(second == ReadWholeFile(tmp / "--"));
}

// Writes to /dev/full fail for lack of space. A file named "-" in the current folder must stay as
// it was, since "-" never names a file.
TEST(SliceToStdout, FailedStreamEndsRunAndRemovesNothing) {
  TempDir tmp;
  std::ofstream(tmp / "-") << "not a slice";
  const Image img = GeneratedImage(64, 64);  // more than the stream buffers
  EXPECT_EXIT(
      {
        if (chdir(tmp.path().c_str()) != 0) std::_Exit(2);
        RedirectStdout("/dev/full");
        StoreImageFile_Float("-", 64, 64, img.rows.data(), SIF_F_desc);
      },
      testing::ExitedWithCode(1), testing::Eq("- : file not stored.\n"));
  EXPECT_EQ("not a slice", ReadWholeFile(tmp / "-"));
}

}  // namespace

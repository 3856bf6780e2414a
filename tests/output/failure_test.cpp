// Slices that cannot be stored: the run ends with "<path> : file not stored." and
// exit status 1, and nothing that looks like a good slice is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/sif_f_fast.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"

namespace {

// In the death-test child: writes past `bytes` fail as on a full disk or quota.
void LimitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct WriteFailure {
  const char* name;
  const char* file;  // under the test's folder
  int width, height;
  rlim_t size_limit;  // 0: none
};
void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

const WriteFailure kWriteFailures[] = {
    {"missing_directory", "no_such_dir/0001.tif", 4, 4, 0},
    // The path is printed as it is, never used as a format.
    {"percent_signs_in_path", "100%s%n%d/0001.tif", 4, 4, 0},
    // The whole file is still in the stream's buffer: only the close can fail.
    {"size_limit_hit_at_close", "0001.tif", 4, 4, 100},
    // The limit falls inside the samples, during the call's own writes.
    {"size_limit_hit_in_samples", "0001.tif", 64, 64, 4096},
};

class WriteFailures : public testing::TestWithParam<WriteFailure> {};

TEST_P(WriteFailures, EndRunWithMessageAndLeaveNoFile) {
  const WriteFailure& c = GetParam();
  TempDir tmp;
  const std::string path = tmp / c.file;
  WriteText(path, "previous slice");  // replaced, then removed with the failed one
  const Image img = GeneratedImage(c.width, c.height);
  EXPECT_EXIT(
      {
        if (c.size_limit) LimitFileSize(c.size_limit);
        StoreImageFile_Float(path.c_str(), c.width, c.height, img.rows.data(), SIF_F_desc);
      },
      testing::ExitedWithCode(1), testing::Eq(path + " : file not stored.\n"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailures, testing::ValuesIn(kWriteFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFailures, DevFullEndsRunAndStaysADevice) {
  const Image img = GeneratedImage(4, 4);
  EXPECT_EXIT(StoreImageFile_Float("/dev/full", 4, 4, img.rows.data(), SIF_F_desc),
              testing::ExitedWithCode(1), testing::Eq("/dev/full : file not stored.\n"));
  struct stat st;
  ASSERT_EQ(0, stat("/dev/full", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Images refused before the file is opened: an existing file keeps its content.
struct Refusal {
  const char* name;
  int width, height;
  int desc_chars;  // -1: no description, -2: SIF_F_desc, else a text of this length
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

const Refusal kRefusals[] = {
    {"zero_width", 0, 4, -1},
    {"zero_height", 4, 0, -1},
    {"negative_width", -1, 4, -1},
    // D = 2^32: zero in 32-bit arithmetic.
    {"samples_of_4_gib", 65536, 16384, -1},
    // D = 2^32 - 256 and a 74-byte description: the file would end at exactly 2^32.
    {"description_ends_at_4_gib", 262080, 4097, 73},
    // D = 2^32 - 1024: the extremes text is not known before the samples are written,
    // and SIF_F_desc may hold up to 2048 bytes.
    {"module_buffer_may_cross_4_gib", 524032, 2049, -2},
};

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, EndRunBeforeOpeningTheFile) {
  const Refusal& c = GetParam();
  TempDir tmp;
  const std::string path = tmp / "0001.tif";
  WriteText(path, "previous slice");
  // Every row pointer shows the same row: a writer that went ahead could read them.
  std::vector<float> row(std::max(c.width, 1), 0.5f);
  std::vector<float*> rows(std::max(c.height, 1), row.data());
  std::string text(std::max(c.desc_chars, 0), 'x');
  char* desc = c.desc_chars == -1 ? nullptr : c.desc_chars == -2 ? SIF_F_desc : text.data();
  EXPECT_EXIT(
      {
        LimitFileSize(1 << 20);  // a writer that went ahead fails early, not after 4 GiB
        StoreImageFile_Float(path.c_str(), c.width, c.height, rows.data(), desc);
      },
      testing::ExitedWithCode(1), testing::Eq(path + " : file not stored.\n"));
  EXPECT_EQ("previous slice", ReadWholeFile(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// One byte short of 2^32: every offset still fits, so the file is written.
TEST(Refusals, LargestFileThatFitsIsWritten) {
  std::vector<float> row(262080, 0.5f);
  row[7] = -1.0f;
  std::vector<float*> rows(4097, row.data());
  std::string text(72, 'x');  // D + 182 + 73 = 2^32 - 1
  StoreImageFile_Float("/dev/null", 262080, 4097, rows.data(), text.data());
  EXPECT_EQ(-1.0f, SIF_F_min);
  EXPECT_EQ(0.5f, SIF_F_max);
}

}  // namespace

// Slices that cannot be stored: the run ends with "<path> : file not stored." and
// exit status 1, and nothing that looks like a good slice is left behind: neither
// a partial file nor the temporary one; a file already at the path stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// Names in a folder, sorted ("" when the folder cannot be read).
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(WriteFailures, EndRunWithMessageAndKeepThePreviousFile) {
  const WriteFailure& c = GetParam();
  TempDir tmp;
  const std::string path = tmp / c.file;
  WriteText(path, "previous slice");  // replaced only by a complete new slice
  const Image img = GeneratedImage(c.width, c.height);
  EXPECT_EXIT(
      {
        if (c.size_limit) LimitFileSize(c.size_limit);
        StoreImageFile_Float(path.c_str(), c.width, c.height, img.rows.data(), SIF_F_desc);
      },
      testing::ExitedWithCode(1), testing::Eq(path + " : file not stored.\n"));
  const std::string folder = path.substr(0, path.rfind('/'));
  if (std::filesystem::exists(folder)) {
    // No temporary file is left beside it.
    EXPECT_EQ(std::vector<std::string>{"0001.tif"}, Entries(folder));
    EXPECT_EQ("previous slice", ReadWholeFile(path));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailures, testing::ValuesIn(kWriteFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Control characters of the path are spelled out: the message stays one line.
TEST(WriteFailures, PathWithControlCharactersGivesOneEscapedLine) {
  TempDir tmp;
  const std::string dir = tmp / "out\n\r\x1b[2J\x7f\t\\";
  const Image img = GeneratedImage(4, 4);
  EXPECT_EXIT(StoreImageFile_Float((dir + "/0001.tif").c_str(), 4, 4, img.rows.data(), SIF_F_desc),
              testing::ExitedWithCode(1),
              testing::Eq(tmp.path() + "/out\\n\\r\\x1b[2J\\x7f\t\\/0001.tif : file not stored.\n"));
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
    // D = 2^32 - 204 and the 21-character extremes text "-10.500000\t100.500000":
    // the file would end at exactly 2^32.
    {"extremes_text_ends_at_4_gib", 119717, 8969, -2},
};

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, EndRunBeforeOpeningTheFile) {
  const Refusal& c = GetParam();
  TempDir tmp;
  const std::string path = tmp / "0001.tif";
  WriteText(path, "previous slice");
  // Every row pointer shows the same row: a writer that went ahead could read them.
  // Extremes -10.5 and 100.5: a 21-character text in SIF_F_desc.
  std::vector<float> row(std::max(c.width, 8), 100.5f);
  row[7] = -10.5f;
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

// The 4 GiB rule: a file is refused when it would end at 2^32 or later (an offset
// would not fit 32 bits), and written when it ends at 2^32 - 1 or before.
struct Fit {
  const char* name;
  int width, height;
  std::uint64_t desc_bytes;  // terminating zero included; 0: no description
  bool fits;
};
void PrintTo(const Fit& c, std::ostream* os) { *os << c.name; }

const Fit kFits[] = {
    // D = 2^32 - 256, 182 bytes of header and directory: a 73-byte description
    // ends the file at 2^32 - 1, a 74-byte one at 2^32.
    {"text_ends_at_4_gib_less_1", 262080, 4097, 73, true},
    {"text_ends_at_4_gib", 262080, 4097, 74, false},
    // D = 2^32 - 184: one byte of description (an empty text) ends at 2^32 - 1.
    {"empty_text_ends_at_4_gib_less_1", 536870889, 2, 1, true},
    {"two_bytes_end_at_4_gib", 536870889, 2, 2, false},
    // D = 2^32: zero in 32-bit arithmetic, with or without a description.
    {"samples_of_4_gib", 65536, 16384, 0, false},
    {"samples_of_4_gib_with_text", 65536, 16384, 22, false},
    // D = 2^32 - 1024: the extremes text fits, the whole SIF_F_desc buffer would not
    // (so the writer learns the text before deciding).
    {"extremes_text_near_the_limit", 524032, 2049, 22, true},
    {"whole_text_buffer_near_the_limit", 524032, 2049, kSifTextSize, false},
    // The largest sizes: D near 2^64 must not wrap around.
    {"largest_sizes", 2147483647, 2147483647, 0, false},
    {"one_sample", 1, 1, kSifTextSize, true},
};

class SliceFileFitsAt : public testing::TestWithParam<Fit> {};

TEST_P(SliceFileFitsAt, FourGiBLimit) {
  const Fit& c = GetParam();
  EXPECT_EQ(c.fits, SliceFileFits(c.width, c.height, c.desc_bytes));
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceFileFitsAt, testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

// One whole file that ends just below 2^32, written (to standard output, sent to
// /dev/null in the death-test child): D = 2^32 - 208 and the 22-byte extremes text
// end it at 2^32 - 4, so the extremes are found before the file is started and the
// size of SIF_F_desc itself (2048) is no reason to refuse. 4.3 GB: release only.
TEST(LargestFile, IsWrittenWhole) {
  const int width = 1132639, height = 948;
  // One row, shown by every row pointer; the minimum sits in the first row only.
  std::vector<float> row(width, 100.5f), first(width, 100.5f);
  first[7] = -10.5f;
  std::vector<float*> rows(height, row.data());
  rows[0] = first.data();
  EXPECT_EXIT(
      {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        StoreImageFile_Float("-", width, height, rows.data(), SIF_F_desc);
        std::fflush(stdout);
        const bool ok = SIF_F_min == -10.5f && SIF_F_max == 100.5f &&
                        std::string(SIF_F_desc) == "-10.500000\t100.500000";
        std::_Exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), testing::Eq(""));
}

}  // namespace

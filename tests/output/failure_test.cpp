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

// Files that end just below 2^32: every offset fits, so they are written (to
// standard output, sent to /dev/null in the death-test child).
struct LargestFile {
  const char* name;
  int width, height;
  int desc_chars;  // -2: SIF_F_desc, else a text of this length
};
void PrintTo(const LargestFile& c, std::ostream* os) { *os << c.name; }

const LargestFile kLargestFiles[] = {
    // D + 182 + 73 = 2^32 - 1.
    {"given_text", 262080, 4097, 72},
    // D = 2^32 - 1024 and a 22-byte extremes text: within 2 KiB of the limit, the
    // size of SIF_F_desc itself (2048) is no reason to refuse.
    {"extremes_text", 524032, 2049, -2},
    // D = 2^32 - 208 and the 22-byte extremes text: the file ends at 2^32 - 4.
    {"extremes_text_one_word_short", 1132639, 948, -2},
};

class LargestFiles : public testing::TestWithParam<LargestFile> {};

TEST_P(LargestFiles, AreWritten) {
  const LargestFile& c = GetParam();
  // One row, shown by every row pointer; the minimum sits in the first row only.
  std::vector<float> row(c.width, 100.5f), first(c.width, 100.5f);
  first[7] = -10.5f;
  std::vector<float*> rows(c.height, row.data());
  rows[0] = first.data();
  std::string text(std::max(c.desc_chars, 0), 'x');
  char* desc = c.desc_chars == -2 ? SIF_F_desc : text.data();
  EXPECT_EXIT(
      {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        StoreImageFile_Float("-", c.width, c.height, rows.data(), desc);
        std::fflush(stdout);
        const bool ok = SIF_F_min == -10.5f && SIF_F_max == 100.5f &&
                        (desc != SIF_F_desc || std::string(SIF_F_desc) == "-10.500000\t100.500000");
        std::_Exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), testing::Eq(""));
}

INSTANTIATE_TEST_SUITE_P(Cases, LargestFiles, testing::ValuesIn(kLargestFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// TIFF pages through libtiff: every layout a projection folder may hold reads back
// as the same floats, only the rows asked for, and every page the scan cannot read
// ends the run with its one line naming the file.
#include "input/tiff_pages.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"
#include "tools/acq/tiff_folder.h"

namespace {

constexpr int kWidth = 37;   // not a multiple of the tile side: tiles stick out
// 21 rows leave one row in the last strip of 4 or 5. With 16-pixel tiles, the second row of tiles
// has 11 rows past the image, just as 48 - 37 leaves 11 columns past it on the right.
constexpr int kHeight = 21;

// Frame f's values: distinct everywhere, 65535 included.
std::vector<std::uint16_t> FrameValues(int f) {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(kWidth) * kHeight);
  // For frame 0 the last index 776 gives 5435, and frame 2 reaches 7435, so no value wraps. Frames
  // differ by 1000.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(1000 * f + 7 * i + 3);
  // Overwrites the value 38 of index 5 in frame 0 with the largest 16-bit count.
  v[5] = 65535;
  return v;
}

std::vector<std::vector<std::uint16_t>> Frames(int n) {
  std::vector<std::vector<std::uint16_t>> frames;
  for (int f = 0; f < n; ++f) frames.push_back(FrameValues(f));
  return frames;
}

// Writes n frames into dir as the layout says (one file per frame, or one file).
void WriteStack(const std::string& dir, int n, const acq::TiffLayout& layout) {
  // Multipage layouts put all frames in stack.tif. Otherwise there is one file per frame,
  // p_000.tif, p_001.tif and so on. The zero padding keeps byte order of the names equal to frame
  // order.
  std::filesystem::create_directories(dir);
  const auto frames = Frames(n);
  if (layout.multipage) {
    acq::WriteTiffPages(dir + "/stack.tif", frames, kWidth, kHeight, layout);
    return;
  }
  for (int f = 0; f < n; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "p_%03d.tif", f);
    acq::WriteTiffPages(dir + "/" + name, {frames[static_cast<std::size_t>(f)]}, kWidth, kHeight, layout);
  }
}

struct LayoutCase {
  const char* name;
  acq::TiffLayout layout;
};

// Arguments, as the case names read them: 32-bit float, big-endian, multipage, rows per strip (0
// one strip), tile side (0 no tiles), compression.
const LayoutCase kLayouts[] = {
    {"u16_le_one_strip", acq::MakeTiffLayout(false, false, false, 0, 0, COMPRESSION_NONE)},
    {"u16_be_strips_of_4", acq::MakeTiffLayout(false, true, false, 4, 0, COMPRESSION_NONE)},  // swapped raw rows
    {"f32_le_strips_of_1", acq::MakeTiffLayout(true, false, false, 1, 0, COMPRESSION_NONE)},
    {"f32_be_one_strip", acq::MakeTiffLayout(true, true, false, 0, 0, COMPRESSION_NONE)},
    {"u16_le_tiles", acq::MakeTiffLayout(false, false, false, 0, 16, COMPRESSION_NONE)},      // tiles past the edge
    {"f32_be_tiles", acq::MakeTiffLayout(true, true, false, 0, 16, COMPRESSION_NONE)},
    {"u16_be_deflate_strips", acq::MakeTiffLayout(false, true, false, 5, 0, COMPRESSION_ADOBE_DEFLATE)},
    {"f32_le_lzw_one_strip", acq::MakeTiffLayout(true, false, false, 0, 0, COMPRESSION_LZW)},  // decoded up to the band
    {"u16_be_lzw_tiles", acq::MakeTiffLayout(false, true, false, 0, 16, COMPRESSION_LZW)},
    {"u16_le_multipage", acq::MakeTiffLayout(false, false, true, 3, 0, COMPRESSION_NONE)},
    {"f32_be_multipage_deflate_tiles", acq::MakeTiffLayout(true, true, true, 0, 16, COMPRESSION_ADOBE_DEFLATE)},
};

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, ReadEveryBandAsTheValuesWritten) {
  TempDir tmp;
  const std::string dir = tmp / "tomo";
  WriteStack(dir, 3, GetParam().layout);
  tiff_pages::TiffStack stack;
  int width = 0, height = 0;
  tiff_pages::ScanTiffStack(dir, &width, &height, &stack);
  ASSERT_EQ(kWidth, width);
  ASSERT_EQ(kHeight, height);
  ASSERT_EQ(3u, stack.frames.size());
  // Whole frames, a band across strip and tile borders, single rows at both ends.
  const int bands[][2] = {{0, kHeight}, {3, 14}, {0, 1}, {kHeight - 1, 1}, {15, 2}};
  // Rows 40 floats apart, 3 more than the width, so reads that packed rows together would put
  // values in the wrong cells.
  const std::size_t stride = kWidth + 3;  // rows apart in the output, as slabs are
  for (int f = 0; f < 3; ++f) {
    const std::vector<std::uint16_t> want = FrameValues(f);
    for (const auto& band : bands) {
      // Filled with -1, which no count can equal, so a cell left unwritten fails the comparison.
      std::vector<float> out(stride * static_cast<std::size_t>(band[1]), -1.0f);
      ASSERT_TRUE(tiff_pages::ReadTiffRows(stack, static_cast<std::size_t>(f), width, height, band[0], band[1], out.data(),
                                     stride))
          << f << " " << band[0];
      // Only the first kWidth columns of each row are checked; the 3 spare columns are left out.
      for (int r = 0; r < band[1]; ++r)
        for (int c = 0; c < kWidth; ++c)
          ASSERT_EQ(static_cast<float>(want[static_cast<std::size_t>((band[0] + r) * kWidth + c)]),
                    out[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)])
              << "frame " << f << " row " << band[0] + r << " column " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TiffPages, Layouts, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(TiffPages, FramesInByteOrderOfNamesAndOnlyTiffNames) {
  TempDir tmp;
  const std::string dir = tmp / "tomo";
  std::filesystem::create_directories(dir);
  // A default layout: one file per frame, with the layout's default sample type.
  const acq::TiffLayout l;
  // Written out of order; "b10" sorts before "b2" as bytes do.
  acq::WriteTiffPages(dir + "/b2.tif", {FrameValues(2)}, kWidth, kHeight, l);
  acq::WriteTiffPages(dir + "/a.TIFF", {FrameValues(0)}, kWidth, kHeight, l);
  acq::WriteTiffPages(dir + "/b10.tif", {FrameValues(1)}, kWidth, kHeight, l);
  acq::WriteBytes(dir + "/notes.txt", "not a frame");
  acq::WriteBytes(dir + "/.hidden.tif", "not a frame either");
  tiff_pages::TiffStack stack;
  int width = 0, height = 0;
  tiff_pages::ScanTiffStack(dir, &width, &height, &stack);
  // Byte order: '1' (0x31) sorts before '2', so b10 comes before b2. "a.TIFF" counts as a TIFF
  // name. notes.txt and .hidden.tif are not frames.
  ASSERT_EQ((std::vector<std::string>{"a.TIFF", "b10.tif", "b2.tif"}), stack.files);
  std::vector<float> row(kWidth);
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(tiff_pages::ReadTiffRows(stack, static_cast<std::size_t>(f), width, height, 0, 1, row.data(), kWidth));
    // Frame f was written with FrameValues(f), so the first value of each row identifies the file
    // read.
    EXPECT_EQ(static_cast<float>(FrameValues(f)[0]), row[0]) << f;
  }
  EXPECT_TRUE(tiff_pages::IsTiffName("x.tif"));
  // Neither ".tif" nor a name with text after the suffix counts as a TIFF name.
  EXPECT_FALSE(tiff_pages::IsTiffName(".tif"));
  EXPECT_FALSE(tiff_pages::IsTiffName("x.tif.bak"));
}

// A frame that changes after the scan is a failed read, never wrong values.
TEST(TiffPages, FrameChangedAfterTheScanFailsItsRead) {
  TempDir tmp;
  const std::string dir = tmp / "tomo";
  WriteStack(dir, 2, acq::TiffLayout{});
  tiff_pages::TiffStack stack;
  int width = 0, height = 0;
  tiff_pages::ScanTiffStack(dir, &width, &height, &stack);
  std::vector<float> out(static_cast<std::size_t>(kWidth) * kHeight);
  // Cut short: the header stays, the last rows are gone.
  const std::string first = dir + "/p_000.tif";
  // 300 bytes keep the header but lose most of the 37 by 21 by 2 bytes of pixels, so the last two
  // rows cannot be read.
  ASSERT_EQ(0, truncate(first.c_str(), 300));
  // ReadTiffRows reports the failure by returning false; it does not end the run as the scan does.
  EXPECT_FALSE(tiff_pages::ReadTiffRows(stack, 0, width, height, kHeight - 2, 2, out.data(), kWidth));
  // Replaced by a page of another size.
  acq::WriteTiffPages(dir + "/p_001.tif", {std::vector<std::uint16_t>(16)}, 4, 4, acq::TiffLayout{});
  EXPECT_FALSE(tiff_pages::ReadTiffRows(stack, 1, width, height, 0, 1, out.data(), kWidth));
  std::filesystem::remove(dir + "/p_001.tif");
  // A frame removed after the scan also fails its read.
  EXPECT_FALSE(tiff_pages::ReadTiffRows(stack, 1, width, height, 0, 1, out.data(), kWidth));
}

struct BadStack {
  const char* name;
  // make receives the existing folder and writes the case's files into it.
  std::function<void(const std::string& dir)> make;  // writes the folder dir (created)
  std::string file;                                  // the file the line names, in dir
  const char* message;
};

// A layout with the samples per pixel, bits per sample and sample format set, to build page types
// the scan refuses.
acq::TiffLayout Odd(int samples, int bits, int format) {
  acq::TiffLayout l;
  l.samples = samples;
  l.bits = bits;
  l.sample_format = format;
  return l;
}

// One page of the given size with every count 9.
void Put(const std::string& path, const acq::TiffLayout& l, int width = kWidth, int height = kHeight) {
  acq::WriteTiffPages(path, {std::vector<std::uint16_t>(static_cast<std::size_t>(width) * height, 9)}, width,
                      height, l);
}

// The first keep bytes of the file, or all of it if the file is shorter.
std::string Cut(const std::string& path, std::size_t keep) {
  std::string bytes = ReadWholeFile(path);
  bytes.resize(std::min(keep, bytes.size()));
  return bytes;
}

// The scan accepts single-sample unsigned 16-bit and 32-bit float pages. 8 bits, signed 16,
// unsigned 32 and three samples are each refused as "bad image type."
const BadStack kBadStacks[] = {
    {"empty_folder", [](const std::string&) {}, "*.tif", "file not found."},
    {"no_tiff_names", [](const std::string& d) { Put(d + "/a.tif.bak", {}); }, "*.tif", "file not found."},
    {"eight_bits", [](const std::string& d) { Put(d + "/a.tif", Odd(1, 8, SAMPLEFORMAT_UINT)); }, "a.tif",
     "bad image type."},
    {"signed_16", [](const std::string& d) { Put(d + "/a.tif", Odd(1, 16, SAMPLEFORMAT_INT)); }, "a.tif",
     "bad image type."},
    {"unsigned_32", [](const std::string& d) { Put(d + "/a.tif", Odd(1, 32, SAMPLEFORMAT_UINT)); }, "a.tif",
     "bad image type."},
    {"rgb", [](const std::string& d) { Put(d + "/a.tif", Odd(3, 16, SAMPLEFORMAT_UINT)); }, "a.tif",
     "bad image type."},
    {"not_a_tiff", [](const std::string& d) { acq::WriteBytes(d + "/a.tif", "IM not a TIFF at all"); }, "a.tif",
     "bad TIFF file."},
    {"empty_file", [](const std::string& d) { acq::WriteBytes(d + "/a.tif", ""); }, "a.tif", "bad TIFF file."},
    {"header_only",  // the first directory's offset points past the end
     [](const std::string& d) {
       // 8 bytes is the classic TIFF header: byte order, magic number and first directory offset.
       // x is removed after copying so only a.tif remains in the folder.
       Put(d + "/x", {});
       acq::WriteBytes(d + "/a.tif", Cut(d + "/x", 8));
       std::filesystem::remove(d + "/x");
     },
     "a.tif", "bad TIFF file."},
    {"a_folder_named_tif", [](const std::string& d) { std::filesystem::create_directory(d + "/a.tif"); }, "a.tif",
     "file not open."},
    {"a_pipe_named_tif", [](const std::string& d) { mkfifo((d + "/a.tif").c_str(), 0644); }, "a.tif",
     "file not open."},  // never waited on
    {"sizes_differ",
     [](const std::string& d) {
       Put(d + "/a.tif", {});
       // One row taller. a.tif comes first in byte order and sets the size, so b.tif is the file
       // named.
       Put(d + "/b.tif", {}, kWidth, kHeight + 1);
     },
     "b.tif", "image size not match."},
    {"page_sizes_differ",
     [](const std::string& d) {
       acq::WriteTiffPages(d + "/a.tif", {std::vector<std::uint16_t>(16)}, 4, 4, {});
       acq::TiffLayout more;
       // Appends a second page to a.tif, 5 by 4 after the 4-by-4 first page, so the sizes differ
       // within one file.
       more.append = true;
       acq::WriteTiffPages(d + "/a.tif", {std::vector<std::uint16_t>(20)}, 5, 4, more);
     },
     "a.tif", "image size not match."},
};

class BadStacks : public testing::TestWithParam<BadStack> {};

TEST_P(BadStacks, EndWithTheFileAndMessage) {
  TempDir tmp;
  const std::string dir = tmp / "tomo";
  std::filesystem::create_directories(dir);
  GetParam().make(dir);
  // The scan is wrapped in a lambda so EXPECT_EXIT can run it as one statement in the child
  // process.
  const auto scan = [&dir] {
    tiff_pages::TiffStack stack;
    int width = 0, height = 0;
    tiff_pages::ScanTiffStack(dir, &width, &height, &stack);
  };
  EXPECT_EXIT(scan(), testing::ExitedWithCode(1), testing::Eq(dir + "/" + GetParam().file + " : " + GetParam().message + "\n"));
}

INSTANTIATE_TEST_SUITE_P(TiffPages, BadStacks, testing::ValuesIn(kBadStacks),
                         [](const testing::TestParamInfo<BadStack>& info) { return std::string(info.param.name); });

TEST(TiffPages, SizeGivenByAnotherStackMustBeMet) {
  TempDir tmp;
  const std::string dir = tmp / "darks";
  std::filesystem::create_directories(dir);
  Put(dir + "/d.tif", {});
  // Nonzero sizes on entry are a size the stack must meet. The other tests start at 0 and get the
  // stack's size back.
  int width = kWidth + 1, height = kHeight;
  tiff_pages::TiffStack stack;
  EXPECT_EXIT(tiff_pages::ScanTiffStack(dir, &width, &height, &stack), testing::ExitedWithCode(1),
              testing::Eq(dir + "/d.tif : image size not match.\n"));
  // A folder that does not exist is reported like an empty one: the pattern *.tif is named as not
  // found.
  EXPECT_EXIT(tiff_pages::ScanTiffStack(tmp / "flats", &width, &height, &stack), testing::ExitedWithCode(1),
              testing::Eq(tmp / "flats/*.tif : file not found.\n"));
}

}  // namespace

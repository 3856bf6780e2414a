// The bytes of a slice file, field by field, and the same file as libtiff reads it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "output/sif_f_fast.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"

namespace {

// kNone passes no description, kText passes a separate buffer holding `text`, and kModuleBuffer
// passes SIF_F_desc itself after filling it with `text`.
enum class Desc { kNone, kText, kModuleBuffer };

struct LayoutCase {
  const char* name;
  int width, height;
  Desc kind;
  const char* text;    // kText: the text passed; kModuleBuffer: what SIF_F_desc held before
  const char* stored;  // the description the file must carry; nullptr for none
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Sizes: an 8-byte header, D bytes of samples, then a directory of 2 + 12 per entry + 4 bytes. 13
// entries make 162 bytes, so D + 170; a description adds a 14th entry, so D + 182. A text of 4 or
// more characters then follows at D + 182, with its terminating zero.
const LayoutCase kLayouts[] = {
    {"no_description", 3, 2, Desc::kNone, nullptr, nullptr},  // 13 entries, D + 170 bytes
    {"empty_text", 3, 2, Desc::kText, "", ""},                // count 1, value field all zero
    {"three_chars", 3, 2, Desc::kText, "abc", "abc"},         // the longest text kept in the entry
    {"four_chars", 3, 2, Desc::kText, "abcd", "abcd"},        // 5 bytes: stored after the directory
    // A buffer other than SIF_F_desc holding the format text is written as it is.
    {"format_text_elsewhere", 3, 2, Desc::kText, "%lf\t%lf", "%lf\t%lf"},
    // SIF_F_desc is refilled with the extremes whatever it held.
    {"module_buffer", 3, 2, Desc::kModuleBuffer, "stale", "1.000000\t2.000000"},
    // The driver's case: a square slice with the extremes text.
    {"square_slice", 64, 64, Desc::kModuleBuffer, "", "1.000000\t2.000000"},
};

std::string LittleEndianSamples(const std::vector<float>& samples) {
  std::string s;
  for (float f : samples) {
    const auto v = std::bit_cast<std::uint32_t>(f);
    for (int shift = 0; shift < 32; shift += 8) s += static_cast<char>(v >> shift);
  }
  return s;
}

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, FileHoldsDocumentedFieldsAndReadsBackWithLibtiff) {
  const LayoutCase& c = GetParam();
  TempDir tmp;
  const std::string path = tmp / "0001.tif";
  const Image img = GeneratedImage(c.width, c.height);

  // SIF_F_desc is set to "untouched" first, so the kNone and kText cases can show that the writer
  // leaves the module buffer alone.
  std::string other = c.text ? c.text : "";
  char* desc = nullptr;
  std::snprintf(SIF_F_desc, kSifTextSize, "%s", "untouched");
  if (c.kind == Desc::kText) desc = other.data();
  if (c.kind == Desc::kModuleBuffer) {
    std::snprintf(SIF_F_desc, kSifTextSize, "%s", c.text);
    desc = SIF_F_desc;
  }
  StoreImageFile_Float(path.c_str(), c.width, c.height, img.rows.data(), desc);

  // Four bytes per sample, computed in 64 bits; 3 x 2 gives d = 24 and a 194-byte file without a
  // description.
  const std::uint64_t d = 4ull * c.width * c.height;
  const std::optional<std::string> stored =
      c.stored ? std::optional<std::string>(c.stored) : std::nullopt;
  // The count includes the terminating zero: "abc" gives 4, which fits the entry's 4-byte value
  // field, while "abcd" gives 5 and moves the text after the directory.
  const std::uint32_t n = stored ? static_cast<std::uint32_t>(stored->size() + 1) : 0;
  const std::string f = ReadWholeFile(path);
  ASSERT_EQ(!stored ? d + 170 : n <= 4 ? d + 182 : d + 182 + n, f.size());

  EXPECT_EQ("II", f.substr(0, 2));
  EXPECT_EQ(42, U16(f, 2));
  // The directory starts right after the header and samples.
  EXPECT_EQ(8 + d, U32(f, 4));
  EXPECT_TRUE(f.substr(8, d) == LittleEndianSamples(img.samples)) << "samples differ";

  std::vector<RawEntry> want = {LongEntry(256, c.width), LongEntry(257, c.height),
                                ShortEntry(258, 32), ShortEntry(259, 1), ShortEntry(262, 1)};
  if (stored) {
    // Tag 270 (description), type 2 (ASCII), count n; the value bytes are filled below.
    RawEntry e{270, 2, n, {}};
    if (n <= 4) {
      for (std::size_t i = 0; i < stored->size(); ++i) e.value[i] = (*stored)[i];
    } else {
      // A text that does not fit holds its offset, d + 182, the end of the directory, laid out
      // like a LONG value.
      e.value = LongEntry(0, static_cast<std::uint32_t>(d + 182)).value;
    }
    want.push_back(e);
  }
  // The remaining entries follow 270 in ascending tag order: one strip at offset 8 holding every
  // row, d bytes long, followed by the expected extremes 1 and 2 as floats.
  for (const RawEntry& e :
       {LongEntry(273, 8), ShortEntry(277, 1), LongEntry(278, c.height),
        LongEntry(279, static_cast<std::uint32_t>(d)), ShortEntry(284, 1), ShortEntry(339, 3),
        FloatEntry(340, 1.0f), FloatEntry(341, 2.0f)}) {
    want.push_back(e);
  }
  EXPECT_EQ(want, ReadDirectory(f, 8 + d));
  // The next-directory offset comes after the 2-byte count and 12 bytes per entry; zero ends the
  // chain.
  EXPECT_EQ(0u, U32(f, 8 + d + 2 + 12 * want.size())) << "next-directory offset";
  if (n > 4) {
    EXPECT_EQ(*stored + '\0', f.substr(d + 182));
  }

  EXPECT_EQ(1.0f, SIF_F_min);
  EXPECT_EQ(2.0f, SIF_F_max);
  // Only a call given SIF_F_desc refills it with the extremes text; otherwise it still reads
  // "untouched".
  EXPECT_STREQ(c.kind == Desc::kModuleBuffer ? c.stored : "untouched", SIF_F_desc);
  if (c.kind == Desc::kText) {
    // The buffer passed as the description is not modified.
    EXPECT_EQ(c.text, other);
  }

  // The same file is read again through libtiff, which must raise no complaint.
  const TiffView v = ReadWithLibtiff(path);
  EXPECT_EQ("", v.complaints);
  EXPECT_EQ(static_cast<std::uint32_t>(c.width), v.width);
  EXPECT_EQ(static_cast<std::uint32_t>(c.height), v.length);
  EXPECT_EQ(static_cast<std::uint32_t>(c.height), v.rows_per_strip);
  EXPECT_EQ(32, v.bits);
  EXPECT_EQ(3, v.sample_format);  // IEEE floating point
  EXPECT_EQ(1, v.samples_per_pixel);
  EXPECT_EQ(1, v.compression);  // none
  EXPECT_EQ(1.0, v.smin);
  EXPECT_EQ(2.0, v.smax);
  EXPECT_EQ(stored, v.description);
  EXPECT_EQ(img.samples, v.samples);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, Layout, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Layout, RewritingAPathReplacesTheOldFile) {
  TempDir tmp;
  const std::string path = tmp / "0001.tif";
  const Image big = GeneratedImage(16, 16), small = GeneratedImage(2, 2);
  StoreImageFile_Float(path.c_str(), 16, 16, big.rows.data(), SIF_F_desc);
  StoreImageFile_Float(path.c_str(), 2, 2, small.rows.data(), nullptr);
  // 2 x 2 with no description is 16 + 170 = 186 bytes: nothing of the 16 x 16 file may be left
  // past that end.
  EXPECT_EQ(4u * 2 * 2 + 170, ReadWholeFile(path).size());
}

}  // namespace

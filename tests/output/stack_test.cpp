// The multi-page stack: pages chained in the order asked for, each with its own
// description and extremes, read back by libtiff; complete or absent.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "output/float_stack.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Page p of 5 x 3: samples p + i / 16, the largest in the middle, the smallest last.
Image Page(int p) {
  std::vector<float> s(15);
  for (int i = 0; i < 15; ++i) s[i] = static_cast<float>(p) + static_cast<float>(i % 5) / 16;
  s[7] = p + 0.9f;
  s[14] = p - 0.5f;
  return Image(5, 3, s);
}

TEST(FloatStack, PagesFollowTheChainOrderWithTheirOwnDescriptionsAndExtremes) {
  TempDir tmp;
  const std::string path = tmp / "centres.tif";
  const Image pages[] = {Page(0), Page(1), Page(2)};
  {
    FloatStack stack(path, 5, 3, 4);  // room for one page more than written
    EXPECT_EQ(0, stack.AddPage(pages[0].rows.data(), "first"));
    EXPECT_EQ(1, stack.AddPage(pages[1].rows.data(), "second, odd"));  // odd length: padded
    EXPECT_EQ(2, stack.AddPage(pages[2].rows.data(), std::string(100, 'x').c_str()));  // cut
    EXPECT_FALSE(fs::exists(path));  // not before Finish
    const int order[] = {2, 0, 1};
    stack.Finish(order);
  }
  std::string problems;
  const std::vector<TiffView> read = ReadStackWithLibtiff(path, &problems);
  EXPECT_EQ("", problems);
  ASSERT_EQ(3u, read.size());
  const int order[] = {2, 0, 1};
  const std::string descriptions[] = {std::string(FloatStack::kDescriptionSize, 'x'), "first", "second, odd"};
  for (int i = 0; i < 3; ++i) {
    const Image& page = pages[order[i]];
    EXPECT_EQ(descriptions[i], read[i].description.value_or("none")) << i;
    EXPECT_EQ(page.samples, read[i].samples) << i;
    EXPECT_EQ(5u, read[i].width);
    EXPECT_EQ(3u, read[i].length);
    EXPECT_EQ(3u, read[i].rows_per_strip);
    EXPECT_EQ(3, read[i].sample_format);
    EXPECT_EQ(order[i] - 0.5f, read[i].smin);
    EXPECT_EQ(order[i] + 0.9f, read[i].smax);
  }
  // Only the stack is left: the temporary file became it.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(tmp.path())) entries += e.path() == path ? 1 : 100;
  EXPECT_EQ(1, entries);
}

TEST(FloatStack, OneStackReplacesAnother) {
  TempDir tmp;
  const std::string path = tmp / "centres.tif";
  const Image one = Page(1), two = Page(2);
  for (const Image* page : {&one, &two}) {
    FloatStack stack(path, 5, 3, 1);
    stack.AddPage(page->rows.data(), "page");
    const int order[] = {0};
    stack.Finish(order);
  }
  std::string problems;
  const std::vector<TiffView> read = ReadStackWithLibtiff(path, &problems);
  ASSERT_EQ(1u, read.size());
  EXPECT_EQ(two.samples, read[0].samples);
}

// A text of up to 3 bytes must sit inside its entry: a reader that follows the
// entry's value as an offset would read the first samples as the description.
TEST(FloatStack, ShortDescriptionsSitInTheirEntries) {
  TempDir tmp;
  const std::string path = tmp / "centres.tif";
  const Image one = Page(1), two = Page(2);
  {
    FloatStack stack(path, 5, 3, 2);
    stack.AddPage(one.rows.data(), "ab");
    stack.AddPage(two.rows.data(), "");
    const int order[] = {0, 1};
    stack.Finish(order);
  }
  std::string problems;
  const std::vector<TiffView> read = ReadStackWithLibtiff(path, &problems);
  EXPECT_EQ("", problems);
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ("ab", read[0].description.value_or("none"));
  EXPECT_EQ("", read[1].description.value_or("none"));
  EXPECT_EQ(two.samples, read[1].samples);
}

using FloatStackDeath = testing::Test;

TEST(FloatStackDeath, RefusedWithTheTargetsName) {
  TempDir tmp;
  const std::string missing = tmp / "missing/centres.tif";
  EXPECT_EXIT(FloatStack(missing, 5, 3, 2), testing::ExitedWithCode(1),
              testing::Eq(missing + " : file not stored.\n"));
  // 32-bit offsets cannot reach past 4 GiB of samples: refused before anything is written.
  const std::string big = tmp / "big.tif";
  EXPECT_EXIT(FloatStack(big, 32768, 32768, 1), testing::ExitedWithCode(1),
              testing::Eq(big + " : file not stored.\n"));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Completed but never committed (the run ended between the two), the stack leaves
// nothing; committed, it is the whole stack.
TEST(FloatStack, CompletedStackIsNamedOnlyByCommit) {
  TempDir tmp;
  const std::string path = tmp / "centres.tif";
  const Image page = Page(1);
  const int order[] = {0};
  for (const bool commit : {false, true}) {
    {
      FloatStack stack(path, 5, 3, 1);
      stack.AddPage(page.rows.data(), "page");
      stack.Complete(order);
      EXPECT_FALSE(fs::exists(path));
      if (commit) stack.Commit();
    }
    EXPECT_EQ(commit ? std::vector<fs::path>{path} : std::vector<fs::path>{},
              std::vector<fs::path>(fs::directory_iterator(tmp.path()), fs::directory_iterator()));
  }
  std::string problems;
  ASSERT_EQ(1u, ReadStackWithLibtiff(path, &problems).size());
  EXPECT_EQ("", problems);
}

// Room for more pages than 4 GiB holds is not refused: only the pages written
// count (the automatic centre search keeps room for 30 and often writes 5).
TEST(FloatStack, RoomForPagesPast4GiBIsNotRefused) {
  TempDir tmp;
  { FloatStack stack(tmp / "centres.tif", 6000, 6000, 30); }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(FloatStackDeath, AFailureAnywhereLeavesNoTemporaryFile) {
  TempDir tmp;
  const Image page = Page(0);
  EXPECT_EXIT(
      {
        FloatStack stack(tmp / "centres.tif", 5, 3, 2);
        stack.AddPage(page.rows.data(), "page");
        Error("can not create CBP_thread.");
      },
      testing::ExitedWithCode(1), testing::Eq(std::string("can not create CBP_thread.\n")));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Pages of their own sizes among pages of the stack's: each directory has its page's
// width and length, and the samples follow each other unpadded.
TEST(FloatStack, PagesOfTheirOwnSize) {
  TempDir tmp;
  const std::string path = tmp / "centres.tif";
  std::vector<float> wide(7 * 7), narrow(2 * 4);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = 0.25f * static_cast<float>(i) - 3;
  for (std::size_t i = 0; i < narrow.size(); ++i) narrow[i] = -0.5f * static_cast<float>(i);
  const Image pages[] = {Page(0), Image(7, 7, wide), Image(2, 4, narrow)};
  {
    FloatStack stack(path, 5, 3, 3);
    EXPECT_EQ(0, stack.AddPage(pages[0].rows.data(), "stack's size"));
    EXPECT_EQ(1, stack.AddPage(pages[1].rows.data(), 7, 7, "7 x 7"));
    EXPECT_EQ(2, stack.AddPage(pages[2].rows.data(), 2, 4, "2 wide, 4 long"));
    const int order[] = {1, 2, 0};
    stack.Finish(order);
  }
  std::string problems;
  const std::vector<TiffView> read = ReadStackWithLibtiff(path, &problems);
  EXPECT_EQ("", problems);
  ASSERT_EQ(3u, read.size());
  const int order[] = {1, 2, 0};
  const unsigned widths[] = {5, 7, 2}, lengths[] = {3, 7, 4};
  const float mins[] = {-0.5f, -3.0f, -3.5f}, maxes[] = {0.9f, 9.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    const int p = order[i];
    EXPECT_EQ(widths[p], read[i].width) << i;
    EXPECT_EQ(lengths[p], read[i].length) << i;
    EXPECT_EQ(lengths[p], read[i].rows_per_strip) << i;
    EXPECT_EQ(pages[p].samples, read[i].samples) << i;
    EXPECT_EQ(mins[p], read[i].smin) << i;
    EXPECT_EQ(maxes[p], read[i].smax) << i;
  }
}

}  // namespace

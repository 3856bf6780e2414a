// The acquisition scan, seen through the record it fills: name rules, the log,
// the order of views and I0 images, the environment overrides.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/rhp.h"
#include "input/rhp_internal.h"
#include "tests/support/reader_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

// Clears the reader's environment for one test and restores nothing: every test
// sets what it needs.
class Scan : public testing::Test {
 protected:
  // Each test starts with no reader variables set, so a test that calls InitReadHiPic without
  // ReaderSettings gets the defaults: the letter q and a search of the directory for the log and
  // dark names.
  void SetUp() override {
    ClearReaderEnvironment();
  }
  // Cleared again afterwards, so variables a test sets do not reach tests outside this fixture.
  void TearDown() override { ClearReaderEnvironment(); }
  // The checks in LineOrderOfTheLogDoesNotMatter confirm the image is 6 wide and 3 high with 5
  // views. Tests change only the fields they study before writing the acquisition.
  acq::Acquisition Basic() { return MakeScan(6, 3, 5, 2.5, {acq::Ellipse{0, 0, 1.5, 1, 0, 0.1}}); }
  // Each test writes its acquisition here. Files are named with tmp / "name" and the directory
  // with tmp.path().
  TempDir tmp;
};

// The reader keeps the views in s.log[0, nviews) in its chosen order, and the I0 entries from
// index nviews on. This collects the sequence numbers of the view part only.
std::vector<int> ViewSeqs(const HiPicScan& s) {
  std::vector<int> v;
  for (int j = 0; j < s.nviews; ++j) v.push_back(s.log[j].seq);
  return v;
}

// number is the value ImageNumber must return for name when searching with letter.
struct NameCase {
  const char* name;
  char letter;
  int number;  // -1: not an image file
};

// From these cases: the letter and the .img suffix match in either case, and the name needs at
// least 6 characters. The number is read as %d reads it, so a leading sign or space is accepted
// but a negative value is refused. Any value past INT_MAX is refused rather than wrapped.
TEST(NameRules, ImageFileNumbers) {
  const NameCase cases[] = {
      {"q7.img", 'q', 7},       {"Q7.IMG", 'q', 7},     {"q0007.Img", 'q', 7},
      {"q.img", 'q', -1},       // 5 characters
      {"q5.img", 'q', 5},       // 6 characters is enough
      {"q-3.img", 'q', -1},     // negative
      {"q+3.img", 'q', 3},      {"q 12.img", 'q', 12},  // sign and white space as %d reads them
      {"q0012x.img", 'q', 12},  // text between number and suffix is not examined
      {"qx12.img", 'q', -1},    // no number
      {"q12.imgx", 'q', -1},    {"q12.tif", 'q', -1},   {"z12.img", 'q', -1},
      {"Z12.img", 'z', 12},     {"q2147483647.img", 'q', 2147483647},
      {"q2147483648.img", 'q', -1},  // does not fit an int: not an image file
      {"q99999999999999999999.img", 'q', -1},
  };
  // The name goes into the failure message so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(c.number, rhp::ImageNumber(c.name, c.letter)) << c.name;
}

// Only letter case is ignored: a trailing space or a different character in place of the dot makes
// the names differ.
TEST(NameRules, SpecialNamesIgnoreOnlyUppercaseOfLetters) {
  EXPECT_TRUE(rhp::SameName("OUTPUT.LOG", "output.log"));
  EXPECT_TRUE(rhp::SameName("Dark.Img", "dark.img"));
  EXPECT_FALSE(rhp::SameName("dark.img ", "dark.img"));
  EXPECT_FALSE(rhp::SameName("darkximg", "dark.img"));
}

TEST(LogLine, ReadsFourFieldsAndCutsAfterTheFourth) {
  rhp::ParsedLogLine p;
  // length counts characters through the end of the fourth field: "  12\t3.5 -2e1  1" is 16, so
  // the trailing words and newline are left out.
  ASSERT_TRUE(rhp::ParseLogLine("  12\t3.5 -2e1  1 trailing words\n", &p));
  EXPECT_EQ(12, p.seq);
  EXPECT_EQ(3.5, p.time);
  EXPECT_EQ(-20.0, p.key);
  EXPECT_EQ(1, p.kind);
  EXPECT_EQ(std::string("  12\t3.5 -2e1  1"), std::string("  12\t3.5 -2e1  1 trailing words").substr(0, p.length));
  // A line needs all four fields, and the fourth must be an integer: "x" fails the line.
  EXPECT_FALSE(rhp::ParseLogLine("12 3.5 4\n", &p));       // three fields
  EXPECT_FALSE(rhp::ParseLogLine("seq time key kind\n", &p));
  EXPECT_FALSE(rhp::ParseLogLine("\n", &p));
  EXPECT_FALSE(rhp::ParseLogLine("1 2 3 x\n", &p));
  // A sequence too large for an int, like 5000000000 above 2147483647, still parses; seq_fits
  // reports that seq cannot be trusted.
  ASSERT_TRUE(rhp::ParseLogLine("5000000000 1 2 3\n", &p));
  EXPECT_FALSE(p.seq_fits);
}

// The number fields end where the logs' historical reader ends them: a dangling
// exponent is part of the field, "nan(...)" is not.
TEST(LogLine, NumberFieldsEndWhereTheFormattedScanEndsThem) {
  // parsed is the expected ParseLogLine result. key and length are checked only when it is true.
  struct Case {
    const char* line;
    bool parsed;
    double key;
    std::size_t length;
  };
  // A key field must be consumed up to the next white space or the line is refused: "1e5.5" stops
  // before ".5". "0x1.8p1" is 1.5 times 2 to the 1, so 3.0, and its length 13 is the whole line.
  const Case cases[] = {
      {"0 0 0e 5", true, 0.0, 8},          {"0 0 1E+ 5", true, 1.0, 9},
      {"0 0 2.e-x 5", false, 0, 0},        {"0 0 0x1p 5", true, 1.0, 10},
      {"0 0 0x1.8p1 5", true, 3.0, 13},    {"0 0 0x. 5", true, 0.0, 9},
      {"0 0 0x 5", false, 0, 0},           {"0 0 -0xp 5", false, 0, 0},
      {"0 0 .e5 5", false, 0, 0},          {"0 0 - 5", false, 0, 0},
      {"0 0 INFINITY 5", true, HUGE_VAL, 14}, {"0 0 -inf 5", true, -HUGE_VAL, 10},
      {"0 0 infin 5", false, 0, 0},        {"0 0 nan(1) 5", false, 0, 0},
      {"0 0 1e5.5 5", false, 0, 0},        {"0 0 1.5.5 5", false, 0, 0},
  };
  // Reading kind 5 after the key shows the key field ended exactly where the case says.
  for (const Case& c : cases) {
    rhp::ParsedLogLine p;
    EXPECT_EQ(c.parsed, rhp::ParseLogLine(c.line, &p)) << c.line;
    if (!c.parsed) continue;
    EXPECT_EQ(c.key, p.key) << c.line;
    EXPECT_EQ(5, p.kind) << c.line;
    EXPECT_EQ(c.length, p.length) << c.line;
  }
  // Plain NaN is accepted although "nan(1)" is not. isnan is needed because NaN never equals
  // itself, so EXPECT_EQ could not pass.
  rhp::ParsedLogLine p;
  ASSERT_TRUE(rhp::ParseLogLine("0 0 NaN 5", &p));
  EXPECT_TRUE(std::isnan(p.key));
}

// Entries are compared by position. Those with fourth value 1 come first, ordered by the third.
// Those with 0 come next, ordered by the second. Those with -1 come last. Entries equal in their
// sort value compare 0 whatever their first value.
TEST(LogOrder, ViewsByKeyThenI0ByTimeThenEmpty) {
  EXPECT_LT(rhp::Compare({3, 0, 5, 1}, {1, 0, 0, 0}), 0);
  EXPECT_LT(rhp::Compare({1, 0, 0, 0}, {0, 0, 0, -1}), 0);
  EXPECT_LT(rhp::Compare({3, 9, 1, 1}, {2, 0, 2, 1}), 0);
  EXPECT_GT(rhp::Compare({3, 2, 0, 0}, {2, 1, 9, 0}), 0);
  EXPECT_EQ(0, rhp::Compare({3, 2, 7, 1}, {2, 1, 7, 1}));
  EXPECT_EQ(0, rhp::Compare({3, 2, 7, -1}, {2, 1, 7, -1}));
}

TEST_F(Scan, LineOrderOfTheLogDoesNotMatter) {
  std::vector<std::vector<int>> orders;
  // Each order writes the same acquisition into its own TempDir, so only the log's line order
  // differs between runs.
  for (auto order : {acq::Acquisition::LogOrder::kBySequence, acq::Acquisition::LogOrder::kReversed,
                     acq::Acquisition::LogOrder::kShuffled}) {
    TempDir dir;
    acq::Acquisition a = Basic();
    a.i0_times = {0, 3, 7};
    a.log_order = order;
    acq::WriteAcquisition(dir.path(), a);
    HiPicScan s;
    InitReadHiPic(dir.path().c_str(), &s);
    EXPECT_EQ(6, s.width);
    EXPECT_EQ(3, s.height);
    EXPECT_EQ(5, s.nviews);
    EXPECT_EQ(3, s.ni0);
    std::vector<int> seen = ViewSeqs(s);
    // Appends the I0 entries, which follow the views in s.log.
    for (int k = 0; k < s.ni0; ++k) seen.push_back(s.log[s.nviews + k].seq);
    orders.push_back(seen);
    // Released inside the loop, before the scan's directory is removed at the end of the
    // iteration.
    TermReadHiPic(&s);
  }
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_EQ(orders[0], orders[2]);
  // With three I0 times the I0 images are numbered 0 to 2 and the views 3 to 7. The views come
  // first in the log, then the I0 images.
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 0, 1, 2}), orders[0]);
}

TEST_F(Scan, ViewsInAscendingKeyTiesByNumberAndI0ByTime) {
  acq::Acquisition a = Basic();
  a.view_seqs = {10, 11, 12, 13, 14};
  // Sorted by key: -1 (13), 2 (11), 2 (12), 3 (14), 4 (10). Of the tied pair, the lower number 11
  // comes first.
  a.view_keys = {4, 2, 2, -1, 3};  // views 1 and 2 tie
  a.i0_seqs = {5, 3};
  a.i0_times = {9, 1};  // the higher number is the earlier reference
  acq::WriteAcquisition(tmp.path(), a);
  HiPicScan s;
  InitReadHiPic(tmp.path().c_str(), &s);
  EXPECT_EQ((std::vector<int>{13, 11, 12, 14, 10}), ViewSeqs(s));
  // Sequence 3 has time 1 and sequence 5 has time 9, so 3 takes the first I0 slot.
  EXPECT_EQ(3, s.log[5].seq);
  EXPECT_EQ(5, s.log[6].seq);
  // The I0 images are loaded in time order.
  const std::vector<std::uint16_t> early = acq::I0Pixels(a, 1);
  EXPECT_TRUE(std::equal(early.begin(), early.end(), s.i0[0]));
  const std::vector<std::uint16_t> late = acq::I0Pixels(a, 0);
  EXPECT_TRUE(std::equal(late.begin(), late.end(), s.i0[1]));
  TermReadHiPic(&s);
}

// With view times ranging from 1 to 7, the one I0 image gets two log entries. Their times lie 1e-9
// outside that range, so every view falls between them. Both entries point at the same pixels.
TEST_F(Scan, SingleI0SpansEveryTimeOfTheLog) {
  acq::Acquisition a = Basic();
  a.i0_times = {2.5};
  a.view_times = {7, 1, 3, 4, 5};
  const acq::WrittenAcquisition w = acq::WriteAcquisition(tmp.path(), a);
  HiPicScan s;
  InitReadHiPic(tmp.path().c_str(), &s);
  ASSERT_EQ(2, s.ni0);
  EXPECT_EQ(1 - 1e-9, s.log[5].time);
  EXPECT_EQ(7 + 1e-9, s.log[6].time);
  EXPECT_EQ(s.log[5].seq, s.log[6].seq);
  EXPECT_EQ(s.i0[0], s.i0[1]);  // the one image is not copied
  // The dark image read must equal the written one pixel for pixel.
  EXPECT_TRUE(std::equal(w.dark.begin(), w.dark.end(), s.dark.get()));
  TermReadHiPic(&s);
}

TEST_F(Scan, FilesAreIndexedSparselyByNumber) {
  acq::Acquisition a = Basic();
  a.i0_seqs = {0, 1000};
  a.view_seqs = {5, 6, 7, 8, 999};
  acq::WriteAcquisition(tmp.path(), a);
  // Stray files the log never mentions: neither opened nor read.
  acq::WriteBytes(tmp / "q2000000000.img", "junk");
  acq::WriteBytes(tmp / "Q-3.IMG", "junk");
  acq::WriteBytes(tmp / "q.img", "junk");
  HiPicScan s;
  InitReadHiPic(tmp.path().c_str(), &s);
  // nnames is one past the highest number seen, 2000000000, while names holds only the 8 files
  // found. Storage follows the files, not the number range.
  EXPECT_EQ(2000000001, s.nnames);
  EXPECT_EQ(8u, s.names.size());
  EXPECT_EQ(9u, s.log.size());
  EXPECT_EQ((std::vector<int>{5, 6, 7, 8, 999}), ViewSeqs(s));
  TermReadHiPic(&s);
}

TEST_F(Scan, OverridesSelectLetterLogAndDark) {
  acq::Acquisition a = Basic();
  // Views are named Z<seq>.IMG. The letter setting "zebra" below must select them, since 5 views
  // are found.
  a.name_of = [](int seq) { return "Z" + std::to_string(seq) + ".IMG"; };
  a.dark_name = "background.img";
  // An empty log_name writes no log in the directory; the log text is written to elsewhere.txt
  // next.
  a.log_name = "";
  const acq::WrittenAcquisition w = acq::WriteAcquisition(tmp.path(), a);
  acq::WriteBytes(tmp / "elsewhere.txt", w.log_text);
  // Decoys the overrides must win over.
  acq::WriteBytes(tmp / "DARK.IMG", "junk");
  acq::WriteBytes(tmp / "Output.Log", "junk");
  HiPicScan s;
  InitReadHiPic(tmp.path().c_str(), ReaderSettings{tmp / "elsewhere.txt", "background.img", "zebra"}, &s);
  EXPECT_EQ(5, s.nviews);
  // The first dark pixel equals dark_level only if background.img was read, not the junk DARK.IMG.
  EXPECT_EQ(a.dark_level, s.dark[0]);
  TermReadHiPic(&s);
}

TEST_F(Scan, EmptyOverridesSearchTheDirectory) {
  acq::Acquisition a = Basic();
  a.log_name = "OUTPUT.LOG";
  a.dark_name = "Dark.IMG";
  acq::WriteAcquisition(tmp.path(), a);
  HiPicScan s;
  // Empty strings fall back to searching the directory, where OUTPUT.LOG and Dark.IMG match the
  // default names regardless of case.
  InitReadHiPic(tmp.path().c_str(), ReaderSettings{"", "", "7"}, &s);  // "7" not a letter: the default q
  EXPECT_EQ(5, s.nviews);
  TermReadHiPic(&s);
}

}  // namespace

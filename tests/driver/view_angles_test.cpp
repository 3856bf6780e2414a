// Stated angles: equally spaced lists become a start and the views kept (a closing
// view dropped), lists off by more than the tolerance are refused naming the view
// farthest off, and QUELMO_ANGLES files are read with one-line messages.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/environment.h"
#include "settings/run_settings.h"
#include "settings/view_angles.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds count angles, first + j * step. For example, Spaced(3, -88.2, 2) gives -88.2, -86.2 and
// -84.2.
std::vector<double> Spaced(int count, double first, double step) {
  std::vector<double> a;
  for (int j = 0; j < count; ++j) a.push_back(first + j * step);
  return a;
}

TEST(ViewAngles, EquallySpacedListsGiveTheStartAndTheViews) {
  struct Case {
    const char* name;
    std::vector<double> degrees;
    Turn turn;
    double first;
    int views;
  };
  // Two views are moved by 0.099 degrees, inside a tenth of the 1-degree step. The refused list
  // below moves one view by 0.101.
  std::vector<double> jitter = Spaced(180, 0, 1);
  jitter[17] += 0.099;
  jitter[90] -= 0.099;
  // A last angle one turn past the first is a closing view and is dropped. 181 angles at 1 degree
  // end at 180, leaving 180 views. 459 angles at 360/458 end at 360, leaving 458. {10, 100, 190}
  // ends at 10 + 180, leaving 2.
  const Case cases[] = {
      {"half_turn", Spaced(180, 0, 1), Turn::kHalf, 0, 180},
      {"half_turn_from_minus_88.2", Spaced(90, -88.2, 2), Turn::kHalf, -88.2, 90},
      {"closing_view_dropped", Spaced(181, 0, 1), Turn::kHalf, 0, 180},
      {"closing_view_of_an_odd_start", Spaced(91, -88.2, 2), Turn::kHalf, -88.2, 90},
      {"full_turn", Spaced(459, 0, 360.0 / 459), Turn::kFull, 0, 459},
      {"full_turn_closing_view", Spaced(459, 0, 360.0 / 458), Turn::kFull, 0, 458},
      {"within_a_tenth_of_the_step", jitter, Turn::kHalf, 0, 180},
      {"three_views_with_the_closing_one", {10, 100, 190}, Turn::kHalf, 10, 2},
      {"two_views_are_no_closing_pair", {0, 90}, Turn::kHalf, 0, 2},
  };
  for (const Case& c : cases) {
    // Here the view count equals the list's length. A count that differs is checked at the end of
    // the next test.
    const ViewAngles a = CheckViewAngles(c.degrees, static_cast<int>(c.degrees.size()), c.turn, "list");
    EXPECT_TRUE(a.stated) << c.name;
    // The start is compared exactly, so it must be the first listed angle, not a fitted value.
    EXPECT_EQ(c.first, a.first) << c.name;
    EXPECT_EQ(c.views, a.views) << c.name;
  }
}

TEST(ViewAngles, ListsOffTheStepAreRefusedNamingTheWorstView) {
  struct Case {
    const char* name;
    std::vector<double> degrees;
    Turn turn;
    const char* message;
  };
  std::vector<double> two_off = Spaced(180, 0, 1);
  // Views 40 and 120 are both off the step. The message names view 120, whose offset of -0.5 is
  // larger in size than 0.3.
  two_off[40] += 0.3;
  two_off[120] -= 0.5;
  // Offsets are measured from first + j * (turn / views). For a third of a turn, view 99 lies at
  // 118.8 against 99 * 1.8 = 178.2, giving -59.4. For a half turn called full, view 179 lies at
  // 179 against 358. For the descending list, view 179 lies at 0 against 179 + 179 = 358.
  const Case cases[] = {
      {"two_views_off", two_off, Turn::kHalf, "list : angles not equally spaced over a half turn (view 120 is -0.5 degrees off).\n"},
      {"just_past_the_tolerance", [] { auto a = Spaced(180, 0, 1); a[5] += 0.101; return a; }(), Turn::kHalf,
       "list : angles not equally spaced over a half turn (view 5 is 0.101 degrees off).\n"},
      // Equally spaced, but over a third of a turn: the last view lies farthest off.
      {"a_third_of_a_turn", Spaced(100, 0, 1.2), Turn::kHalf,
       "list : angles not equally spaced over a half turn (view 99 is -59.4 degrees off).\n"},
      {"half_turn_said_to_be_full", Spaced(180, 0, 1), Turn::kFull,
       "list : angles not equally spaced over a full turn (view 179 is -179 degrees off).\n"},
      {"descending", Spaced(180, 179, -1), Turn::kHalf,
       "list : angles not equally spaced over a half turn (view 179 is -358 degrees off).\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(CheckViewAngles(c.degrees, static_cast<int>(c.degrees.size()), c.turn, "list"),
                testing::ExitedWithCode(1), testing::Eq(std::string(c.message)))
        << c.name;
  }
  // 10 angles against 11 views is refused on the count alone, and the message carries the caller's
  // label.
  EXPECT_EXIT(CheckViewAngles(Spaced(10, 0, 18), 11, Turn::kHalf, "recorded angles"), testing::ExitedWithCode(1),
              testing::Eq(std::string("recorded angles : 10 angles for 11 views.\n")));
}

class AngleFiles : public testing::Test {
 protected:
  // Writes in binary mode, so \r and \f reach the reader unchanged.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = tmp / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  TempDir tmp;
};

TEST_F(AngleFiles, ReadAsWordsOfAnyWhiteSpace) {
  // The words are split by tabs, CR, LF, spaces, form feed and a blank line, and all of them count
  // as separators.
  const std::string path = Write("a.txt", "  -90\t-45\r\n0 \n\n 45\f");
  const ViewAngles a = ReadViewAngles(path, {}, 4, Turn::kHalf);
  EXPECT_TRUE(a.stated);
  EXPECT_EQ(-90, a.first);
  EXPECT_EQ(4, a.views);
  // QUELMO_ANGLES wins over a recorded list; without either nothing is stated.
  const std::vector<double> recorded = Spaced(4, 7, 45);
  EXPECT_EQ(-90, ReadViewAngles(path, recorded, 4, Turn::kHalf).first);
  // A recorded list is used when QUELMO_ANGLES is absent, giving a start of 7.
  EXPECT_EQ(7, ReadViewAngles(std::nullopt, recorded, 4, Turn::kHalf).first);
  const ViewAngles none = ReadViewAngles(std::nullopt, {}, 4, Turn::kHalf);
  EXPECT_FALSE(none.stated);
  EXPECT_EQ(0, none.first);
  EXPECT_EQ(4, none.views);
}

TEST_F(AngleFiles, EveryFaultIsOneLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "PATH : "
  };
  const Case cases[] = {
      {"not_a_number", "0 45\n90 x135\n", "bad angle on line 2."},
      {"trailing_text", "0 45 90 135deg\n", "bad angle on line 1."},
      {"not_finite", "0 45\n\n\ninf 135\n", "bad angle on line 4."},
      {"nan", "0 45 nan 135", "bad angle on line 1."},
      {"too_long", "0 45 90 " + std::string(100, '1'), "bad angle on line 1."},
      {"too_few", "0 45 90\n", "3 angles for 4 views."},
      {"too_many", "0 45 90 135 180 225\n", "6 angles for 4 views."},
      {"empty", "", "0 angles for 4 views."},
  };
  for (const Case& c : cases) {
    const std::string path = Write(std::string(c.name) + ".txt", c.text);
    EXPECT_EXIT(ReadViewAngles(path, {}, 4, Turn::kHalf), testing::ExitedWithCode(1),
                testing::Eq(path + " : " + c.message + "\n"))
        << c.name;
  }
  // An empty path is refused as a bad variable, unlike nullopt, which means the variable is unset.
  EXPECT_EXIT(ReadViewAngles(std::string(""), {}, 4, Turn::kHalf), testing::ExitedWithCode(1),
              testing::Eq(std::string("bad QUELMO_ANGLES.\n")));
  EXPECT_EXIT(ReadViewAngles(tmp / "missing", {}, 4, Turn::kHalf), testing::ExitedWithCode(1),
              testing::Eq(tmp / "missing" + " : file not open.\n"));
  // A directory gives the same message as a missing file.
  EXPECT_EXIT(ReadViewAngles(tmp.path(), {}, 4, Turn::kHalf), testing::ExitedWithCode(1),
              testing::Eq(tmp.path() + " : file not open.\n"));
  // A named pipe nobody writes to reads as empty, without waiting.
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  EXPECT_EXIT(ReadViewAngles(fifo, {}, 4, Turn::kHalf), testing::ExitedWithCode(1),
              testing::Eq(fifo + " : 0 angles for 4 views.\n"));
}

// The file's closing view leaves 2 of its 3 angles as views. Two CBP_THREADS fit, but three are
// too many for two views.
TEST_F(AngleFiles, AreReadWithTheRunSettings) {
  // The closing view leaves two views: three shares are then too many.
  Environment env;
  env.quelmo_angles = Write("closing.txt", "0 90 180\n");
  env.cbp_threads.emplace("2");
  const RunSettings settings = ReadRunSettings(env, 3);
  EXPECT_EQ(2, settings.angles.views);
  EXPECT_TRUE(settings.angles.stated);
  env.cbp_threads.emplace("3");
  EXPECT_EXIT(ReadRunSettings(env, 3), testing::ExitedWithCode(1),
              testing::Eq(std::string("bad number of CBP_THREADS.\n")));
  // Checked after the other variables.
  env.quelmo_rings.emplace("bogus");
  // The empty QUELMO_ANGLES would be refused on its own, yet the message is about QUELMO_RINGS, so
  // the rings are checked first.
  env.quelmo_angles.emplace();
  EXPECT_EXIT(ReadRunSettings(env, 3), testing::ExitedWithCode(1), testing::Eq(std::string("bad QUELMO_RINGS.\n")));
}

}  // namespace

// Hostile runs of quelmo_centre, beside the table of refused quelmo runs: damaged
// acquisitions, hostile words and environment values, odd output folders, failing
// standard output and stop signals. Every failure is the exact line, status 1, no
// candidate line, and the output folder as it was: no stack, no temporary file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/bad_runs.h"
#include "tests/support/run_program.h"
#include "tests/support/slice_file.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;
using namespace bad_runs;

// The message for every refused rotation centre, shared by width_1 and the hostile RC1, RC2 and
// step words below, so the rows cannot drift apart in spelling.
const std::string kBadCentre = "bad rotation center (used as origin of detector array).\n";
// The automatic form and a scan form that passes on the small acquisition.
const std::vector<std::string> kAuto{"1"}, kScan{"1", "3", "4", "0.5"};

// Builds the expected line for a stack that could not be stored: the output folder as prepare left
// it, then the given subfolder (empty in every row here), then /centres.tif. For an output folder
// out and "", it gives "out/centres.tif : file not stored.\n". It is called after prepare, so a
// folder moved to ".../missing" or ".../file" is the one quoted.
auto Stack(const std::string& folder) {
  return [folder](const Fixture& s) { return s.out + folder + "/centres.tif : file not stored.\n"; };
}

// Each row is one run of quelmo_centre. prepare damages the fixture, args gives the words between
// the acquisition directory and the output folder, and err gives the whole expected standard
// error. kAuto is the one-word form and kScan the four-word form: slice 1, centres 3 to 4 in steps
// of 0.5.
const BadRun kBadRuns[] = {
    // Damaged acquisitions: quelmo's lines.
    {"directory_not_open", [](Fixture& s) { s.dir += "/missing"; }, Plain(kAuto),
     [](const Fixture& s) { return s.dir + " : directory not open.\n"; }},
    {"no_log", WriteWith([](acq::Acquisition& a) { a.log_name = ""; }), Plain(kScan),
     InDir("output.log : file not found.\n")},
    {"no_dark", WriteWith([](acq::Acquisition& a) { a.dark_name = ""; }), Plain(kAuto),
     InDir("dark.img : file not found.\n")},
    {"dark_bad_magic", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/dark.img", Header("MI", 2)); }),
     Plain(kAuto), InDir("dark.img : bad magic number.\n")},
    {"dark_fifo", WriteThenReplace("dark.img", Special::kFifo), Plain(kAuto), InDir("dark.img : file not open.\n")},
    {"view_directory", WriteThenReplace("q0002.img", Special::kDirectory), Plain(kScan),
     InDir("q0002.img : file not open.\n")},
    {"view_device", WriteThenReplace("q0003.img", Special::kDevice), Plain(kAuto), InDir("q0003.img : file not open.\n")},
    {"view_bad_type", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q0003.img", Header("IM", 0)); }),
     Plain(kAuto), InDir("q0003.img : bad image type.\n")},
    {"view_other_size", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q0004.img", Header("IM", 2, 8, 5)); }),
     Plain(kScan), InDir("q0004.img : image size not match.\n")},
    {"view_pixels_short",  // met once the stack has been started
     WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q0004.img", Header("IM", 2) + std::string(63, '\1')); }),
     Plain(kScan), InDir("q0004.img : data read error.\n")},
    {"first_of_two_bad_views",
     WriteThen([](Fixture& s) {
       // Both views get a header and no pixels. With three reading threads, q0004's failure may be
       // met first, yet the expected line names q0003, the earlier view in order.
       acq::WriteBytes(s.dir + "/q0004.img", Header("IM", 2));
       acq::WriteBytes(s.dir + "/q0003.img", Header("IM", 2));
       // Three threads equals the three views q0002 .. q0004, so this value gets past the thread
       // check that 4 fails in CBP_THREADS_above_views.
       s.options.env["CBP_THREADS"] = "3";
     }),
     Plain(kAuto), InDir("q0003.img : data read error.\n")},
    {"log_seq_without_file", WriteThen([](Fixture& s) { WriteLog(s.dir, kDefaultLog + "7 3 3 1\n"); }), Plain(kAuto),
     Fixed("7 3 3 1 : bad sequence number.\n")},
    {"log_time_not_a_number", WriteThen([](Fixture& s) { WriteLog(s.dir, "0 nan 0 0\n"); }), Plain(kAuto),
     Fixed("0 nan 0 0 : unacceptable log data.\n")},
    {"log_duplicated_line", WriteThen([](Fixture& s) { WriteLog(s.dir, kDefaultLog + "3 7 7 1\n"); }), Plain(kScan),
     Fixed("3 7 7 1 : duplicated sequence number.\n")},
    {"no_view_line", WriteThen([](Fixture& s) { WriteLog(s.dir, "0 0 0 0\n1 4 0 0\n"); }), Plain(kAuto),
     InDir("q[0-9]*[0-9].img : no file referred as I-image.\n")},
    {"I0_times_equal", WriteThen([](Fixture& s) { WriteLog(s.dir, "0 1 0 0\n1 1 0 0\n2 0.5 0 1\n3 1.5 1 1\n"); }),
     Plain(kAuto), InDir("output.log : bad time interval.\n")},
    {"one_view", WriteWith([](acq::Acquisition& a) { a.nviews = 1; }), Plain(kAuto), Fixed("too few views.\n")},
    {"width_1", WriteWith([](acq::Acquisition& a) { a.width = 1; a.rc = 0; }), Plain(kAuto), Fixed(kBadCentre)},
    // Hostile words.
    {"slice_past_last_row", Write, Plain({"4"}), Fixed("bad slice range.\n")},
    {"slice_too_small_for_int", Write, Plain({"-4294967296", "3", "4", "0.5"}), Fixed("bad slice range.\n")},
    {"RC1_infinite", Write, Plain({"1", "-inf", "4", "0.5"}), Fixed(kBadCentre)},
    {"RC2_beyond_the_row", Write, Plain({"1", "3", "1e308", "0.5"}), Fixed(kBadCentre)},
    {"step_infinite", Write, Plain({"1", "3", "4", "inf"}), Fixed(kBadCentre)},
    {"step_below_printed_precision", Write, Plain({"1", "3", "3.000001", "0.0000009"}), Fixed(kBadCentre)},
    {"candidates_past_1001", Write, Plain({"1", "1", "6", "0.000001"}), Fixed("too many rotation center candidates.\n")},
    // Environment values.
    {"CBP_THREADS_text", WriteThen([](Fixture& s) { s.options.env["CBP_THREADS"] = "abc"; }), Plain(kAuto),
     Fixed("bad number of CBP_THREADS.\n")},
    {"CBP_THREADS_above_views", WriteThen([](Fixture& s) { s.options.env["CBP_THREADS"] = "4"; }), Plain(kScan),
     Fixed("bad number of CBP_THREADS.\n")},
    {"QUELMO_ISA_unknown", WriteThen([](Fixture& s) { s.options.env["QUELMO_ISA"] = "sse2"; }), Plain(kAuto),
     Fixed("bad QUELMO_ISA.\n")},
    {"RHP_O_missing", WriteThen([](Fixture& s) { s.options.env["RHP_O"] = s.dir + "/nothing.log"; }), Plain(kAuto),
     [](const Fixture& s) { return s.dir + "/nothing.log : file not open.\n"; }},
    {"RHP_O_too_long", WriteThen([](Fixture& s) { s.options.env["RHP_O"] = std::string(2100, 'x'); }), Plain(kAuto),
     Fixed(std::string(2100, 'x') + " : file not open.\n")},
    {"RHP_O_standard_input_empty",
     WriteThen([](Fixture& s) {
       // "-" makes the log come from standard input.
       s.options.env["RHP_O"] = "-";
       // Empty input gives a log with no line at all, so the first complaint is the missing I0
       // reference rather than a read error.
       s.options.stdin_text = "";
     }),
     Plain(kAuto), InDir("q[0-9]*[0-9].img : no file referred as I0-image.\n")},
    {"RHP_D_missing", WriteThen([](Fixture& s) { s.options.env["RHP_D"] = "other.img"; }), Plain(kAuto),
     InDir("other.img : file not open.\n")},
    {"RHP_Q_other_letter", WriteThen([](Fixture& s) { s.options.env["RHP_Q"] = "Z"; }), Plain(kScan),
     InDir("z[0-9]*[0-9].img : file not found.\n")},
    // Output folders.
    {"output_folder_missing", WriteThen([](Fixture& s) { s.out += "/missing"; }), Plain(kAuto), Stack("")},
    {"output_folder_a_file",
     WriteThen([](Fixture& s) {
       // A plain file is made inside the real output folder and then passed as the output folder
       // itself. The stack cannot be stored under it, and the file stays the one entry that before
       // and after must both list.
       acq::WriteBytes(s.out + "/file", "");
       s.out += "/file";
     }),
     Plain(kScan), Stack("")},
    {"output_folder_with_escape_sequence", WriteThen([](Fixture& s) { s.out += "/\x1b]0;title\x07"; }), Plain(kAuto),
     [](const Fixture& s) {
       // Drops the last 10 bytes (ESC, the eight characters ]0;title, and BEL) but keeps the
       // slash. The expected line spells ESC and BEL as \x1b and \x07 and leaves the printable
       // characters as they are.
       return s.out.substr(0, s.out.size() - 10) + "\\x1b]0;title\\x07/centres.tif : file not stored.\n";
     }},
    {"output_folder_too_long", WriteThen([](Fixture& s) { s.out += "/" + std::string(2040, 'o'); }), Plain(kAuto),
     Fixed("too long output directory name.\n")},
    {"stack_name_taken_by_a_folder", WriteThen([](Fixture& s) { mkdir((s.out + "/centres.tif").c_str(), 0755); }),
     Plain(kScan), Stack("")},
    {"file_size_limit", WriteThen([](Fixture& s) { s.options.file_size_limit = 1000; }), Plain(kAuto), Stack("")},
    // Failing standard output: the lines are part of the result, and the stack is
    // named only once they are out.
    {"standard_output_full", WriteThen([](Fixture& s) { s.options.stdout_path = "/dev/full"; }), Plain(kScan),
     Fixed("standard output write error.\n")},
    {"standard_output_closed", WriteThen([](Fixture& s) { s.options.stdout_closed = true; }), Plain(kAuto),
     Fixed("standard output write error.\n")},
};

// Full paths of the entries directly inside folder. A set makes the before and after comparison
// independent of the order readdir yields them.
std::set<fs::path> Entries(const std::string& folder) {
  std::set<fs::path> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path());
  return names;
}

// Creates empty acq and out folders in tmp and maps the five variables the rows use to
// std::nullopt in options. Rows that want a value overwrite it in prepare, which runs after this.
Fixture MakeFixture(const TempDir& tmp) {
  Fixture s{tmp / "acq", tmp / "out", {}};
  mkdir(s.dir.c_str(), 0755);
  mkdir(s.out.c_str(), 0755);
  for (const char* v : {"RHP_O", "RHP_D", "RHP_Q", "CBP_THREADS", "QUELMO_ISA"}) s.options.env[v] = std::nullopt;
  return s;
}

// Parameterised over BadRun rows; PrintTo from bad_runs makes gtest show a row by its name.
class CentreBadRuns : public testing::TestWithParam<BadRun> {};

TEST_P(CentreBadRuns, EndWithExactMessageAndLeaveTheOutputFolderAsItWas) {
  TempDir tmp;
  Fixture s = MakeFixture(tmp);
  // Copied before prepare, because several rows point s.out at a missing path or a file, and the
  // folder that must stay unchanged is still the original one.
  const std::string top = s.out;
  GetParam().prepare(s);
  // Listed after prepare, since rows such as output_folder_a_file and stack_name_taken_by_a_folder
  // add entries there themselves; only what the run adds or removes is caught.
  const std::set<fs::path> before = Entries(top);
  // args and err both read the fixture after prepare, so a path changed by prepare appears the
  // same way in the words and in the expected text.
  const RunResult r = RunProgram(ProgramPath("quelmo_centre"), GetParam().args(s), s.options);
  EXPECT_EQ(GetParam().err(s), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  // Equal sets mean no partial stack and no temporary file was left behind, and nothing already
  // there was removed.
  EXPECT_EQ(before, Entries(top));
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Centre, CentreBadRuns, testing::ValuesIn(kBadRuns),
                         [](const testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

// Stop signals at any moment, also between the lines and the stack's rename: no
// partial stack and no temporary file is ever left. A run stopped before the
// rename leaves the output folder untouched; one stopped after it (or finished
// first) leaves the whole stack, 61 pages.
TEST(CentreStopped, LeavesNoPartialStack) {
  // One stop: the signal sent, and the values handed to RunProgram as stop_after_lines and
  // stop_delay in microseconds.
  struct Stop {
    int signal, after_lines, delay_us;
  };
  // Three signals, with zero or one line awaited and delays of 0, 500 and 20000 microseconds, so
  // that stops land at different points of the run.
  for (const Stop& stop : {Stop{SIGHUP, 0, 0}, Stop{SIGTERM, 0, 20000}, Stop{SIGINT, 1, 0}, Stop{SIGHUP, 1, 500}}) {
    SCOPED_TRACE(testing::Message() << "signal " << stop.signal << " after " << stop.after_lines << " lines");
    TempDir tmp;
    Fixture s = MakeFixture(tmp);
    // A larger scan, 96 x 2 with 60 views, so that the run lasts long enough to be stopped. The
    // words 40 55 0.25 give (55 - 40) / 0.25 + 1 = 61 candidates, the 61 pages checked below.
    acq::WriteAcquisition(s.dir, MakeScan(96, 2, 60, 47.3, {acq::Ellipse{0, 0, 30, 24, 0, 0.01}}));
    s.options.stop_signal = stop.signal;
    s.options.stop_after_lines = stop.after_lines;
    s.options.stop_delay = std::chrono::microseconds(stop.delay_us);
    const RunResult r = RunProgram(ProgramPath("quelmo_centre"), {s.dir, "1", "40", "55", "0.25", s.out}, s.options);
    // A non-zero status is taken as a stopped run. It must report exactly the signal sent, and the
    // program must have written nothing to standard error.
    if (r.status != 0) {
      EXPECT_EQ(stop.signal, r.signal) << r.err;
      EXPECT_EQ("", r.err);
    }
    const std::set<fs::path> entries = Entries(s.out);
    // A run that finished, or a stopped run that left anything, must have left exactly
    // centres.tif, a complete 61-page stack that libtiff reads with no problem. An empty folder is
    // the only other outcome allowed.
    if (r.status == 0 || !entries.empty()) {
      ASSERT_EQ(std::set<fs::path>{fs::path(s.out) / "centres.tif"}, entries);
      std::string problems;
      EXPECT_EQ(61u, ReadStackWithLibtiff(s.out + "/centres.tif", &problems).size());
      EXPECT_EQ("", problems);
    }
  }
}

}  // namespace

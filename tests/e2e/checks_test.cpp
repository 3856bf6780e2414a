// Every way a run can be refused before reconstruction starts: the command line,
// the acquisition directory and its log, the image headers and the arguments.
// Each case runs both programs and compares the whole standard error text, the
// exit status and the empty standard output.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/bad_runs.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/acquisition_fixture.h"
#include "tools/acq/acquisition.h"

namespace {

// Every row is run against both programs, and each must give the same text.
const char* const kPrograms[] = {"quelmo", "quelmo_ii"};
// Expected for any wrong word count. It names quelmo even when quelmo_ii is the program run.
const std::string kUsage = "usage : quelmo HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/\n";

using namespace bad_runs;

// Rows follow roughly the order in which the checks are made. Several of them
// (bad_directory_wins_over_bad_Dr, log_checked_before_dark, dark_bad_magic_and_type) pin down
// which of two faults is reported first. The word-count rows build their own words with no output
// folder: four and nine arguments, five and ten words with the program name.
const BadRun kBadRuns[] = {
    // Command line: word count is checked before the directory is looked at.
    {"five_words", [](Fixture&) {}, [](const Fixture&) { return std::vector<std::string>{"nodir", "1", "2", "3"}; },
     Fixed(kUsage)},
    {"ten_words", [](Fixture&) {},
     [](const Fixture&) { return std::vector<std::string>{"nodir", "1", "2", "3", "4", "5", "6", "7", "8"}; },
     Fixed(kUsage)},
    // Directory scan.
    {"directory_not_open", [](Fixture& s) { s.dir += "/missing"; }, Plain({"1", "3.5", "0"}),
     [](const Fixture& s) { return s.dir + " : directory not open.\n"; }},
    {"bad_directory_wins_over_bad_Dr", [](Fixture& s) { s.dir += "/missing"; }, Plain({"0", "3.5", "0"}),
     [](const Fixture& s) { return s.dir + " : directory not open.\n"; }},
    {"no_log", WriteWith([](acq::Acquisition& a) { a.log_name = ""; }), Plain({"1", "3.5", "0"}),
     InDir("output.log : file not found.\n")},
    {"no_dark", WriteWith([](acq::Acquisition& a) { a.dark_name = ""; }), Plain({"1", "3.5", "0"}),
     InDir("dark.img : file not found.\n")},
    {"log_checked_before_dark", [](Fixture&) {}, Plain({"1", "3.5", "0"}), InDir("output.log : file not found.\n")},
    {"no_image_file",
     [](Fixture& s) {
       // Only a dark image and a log are written. Each of the three q names breaks a different
       // rule for an image file name, so the scan finds no image file at all.
       acq::WriteBytes(s.dir + "/dark.img", Header("IM", 2));
       WriteLog(s.dir, kDefaultLog);
       acq::WriteBytes(s.dir + "/q.img", "");     // too short to be an image file
       acq::WriteBytes(s.dir + "/q-3.img", "");   // negative number
       acq::WriteBytes(s.dir + "/qx1.img", "");   // no number after the letter
     },
     Plain({"1", "3.5", "0"}), InDir("q[0-9]*[0-9].img : file not found.\n")},
    {"no_image_file_other_letter",
     [](Fixture& s) {
       // The acquisition is written with the letter q, then RHP_Q asks for Z. The expected pattern
       // shows the letter in lower case.
       Write(s);
       s.options.env["RHP_Q"] = "Z";
     },
     Plain({"1", "3.5", "0"}), InDir("z[0-9]*[0-9].img : file not found.\n")},
    {"duplicated_file_number",
     WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/Q2.IMG", Header("IM", 2)); }), Plain({"1", "3.5", "0"}),
     [](const Fixture& s) {
       // Q2.IMG and q0002.img both carry number 2. Which of the two is reported as the duplicate
       // depends on which readdir yields second, so the expected name comes from MetSecond instead
       // of being fixed.
       return s.dir + "/" + MetSecond(s.dir, {"Q2.IMG", "q0002.img"}) + " : duplicated sequence number.\n";
     }},
    // Dark image header.
    {"dark_too_short", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/dark.img", "IM\2\0\0\0"); }),
     Plain({"1", "3.5", "0"}), InDir("dark.img : file not open.\n")},
    {"dark_bad_magic", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/dark.img", Header("MI", 2)); }),
     Plain({"1", "3.5", "0"}), InDir("dark.img : bad magic number.\n")},
    {"dark_bad_type", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/dark.img", Header("IM", 1)); }),
     Plain({"1", "3.5", "0"}), InDir("dark.img : bad image type.\n")},
    {"dark_bad_magic_and_type", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/dark.img", Header("im", 3)); }),
     Plain({"1", "3.5", "0"}), InDir("dark.img : bad magic number.\n")},
    // Image files must be regular files; nothing blocks on a named pipe. (The run
    // is killed after a minute, so a hang fails the case.)
    {"dark_fifo", WriteThenReplace("dark.img", Special::kFifo), Plain({"1", "3.5", "0"}),
     InDir("dark.img : file not open.\n")},
    {"dark_directory", WriteThenReplace("dark.img", Special::kDirectory), Plain({"1", "3.5", "0"}),
     InDir("dark.img : file not open.\n")},
    {"dark_device", WriteThenReplace("dark.img", Special::kDevice), Plain({"1", "3.5", "0"}),
     InDir("dark.img : file not open.\n")},
    {"I0_fifo", WriteThenReplace("q0001.img", Special::kFifo), Plain({"1", "3.5", "0"}),
     InDir("q0001.img : file not open.\n")},
    {"I0_directory", WriteThenReplace("q0000.img", Special::kDirectory), Plain({"1", "3.5", "0"}),
     InDir("q0000.img : file not open.\n")},
    {"I0_device", WriteThenReplace("q0001.img", Special::kDevice), Plain({"1", "3.5", "0"}),
     InDir("q0001.img : file not open.\n")},
    {"view_fifo", WriteThenReplace("q0004.img", Special::kFifo), Plain({"1", "3.5", "0"}),
     InDir("q0004.img : file not open.\n")},
    {"view_directory", WriteThenReplace("q0002.img", Special::kDirectory), Plain({"1", "3.5", "0"}),
     InDir("q0002.img : file not open.\n")},
    {"view_device", WriteThenReplace("q0003.img", Special::kDevice), Plain({"1", "3.5", "0"}),
     InDir("q0003.img : file not open.\n")},
    {"dark_from_RHP_D_missing",
     WriteThen([](Fixture& s) { s.options.env["RHP_D"] = "other.img"; }), Plain({"1", "3.5", "0"}),
     InDir("other.img : file not open.\n")},
    // The log.
    {"log_not_open", WriteThen([](Fixture& s) { s.options.env["RHP_O"] = s.dir + "/nothing.log"; }),
     Plain({"1", "3.5", "0"}), [](const Fixture& s) { return s.dir + "/nothing.log : file not open.\n"; }},
    {"log_read_error", WriteThen([](Fixture& s) { s.options.env["RHP_O"] = s.dir; }),  // a directory: reading fails
     Plain({"1", "3.5", "0"}), [](const Fixture& s) { return s.dir + " : file not open.\n"; }},
    {"log_seq_without_file", WriteThen([](Fixture& s) { WriteLog(s.dir, kDefaultLog + "7 3 3 1 trailing text\n"); }),
     Plain({"1", "3.5", "0"}), Fixed("7 3 3 1 : bad sequence number.\n")},
    {"log_seq_negative", WriteThen([](Fixture& s) { WriteLog(s.dir, "-1 0 0 0\n" + kDefaultLog); }),
     Plain({"1", "3.5", "0"}), Fixed("-1 0 0 0 : bad sequence number.\n")},
    {"log_seq_too_large_for_int", WriteThen([](Fixture& s) { WriteLog(s.dir, "4294967298 0 0 0\n"); }),
     Plain({"1", "3.5", "0"}), Fixed("4294967298 0 0 0 : bad sequence number.\n")},
    {"log_kind_2_before_duplicate", WriteThen([](Fixture& s) { WriteLog(s.dir, kDefaultLog + "2 9 9 2\n"); }),
     Plain({"1", "3.5", "0"}), Fixed("2 9 9 2 : unacceptable log data.\n")},
    {"log_time_not_a_number", WriteThen([](Fixture& s) { WriteLog(s.dir, "0 nan 0 0\n"); }),
     Plain({"1", "3.5", "0"}), Fixed("0 nan 0 0 : unacceptable log data.\n")},
    {"log_key_infinite", WriteThen([](Fixture& s) { WriteLog(s.dir, "2 1 inf 1\n"); }),
     Plain({"1", "3.5", "0"}), Fixed("2 1 inf 1 : unacceptable log data.\n")},
    {"log_duplicated_line", WriteThen([](Fixture& s) { WriteLog(s.dir, kDefaultLog + "3  7 7   1\n"); }),
     Plain({"1", "3.5", "0"}), Fixed("3  7 7   1 : duplicated sequence number.\n")},
    {"referred_file_too_short", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q0003.img", "IM"); }),
     Plain({"1", "3.5", "0"}), InDir("q0003.img : file not open.\n")},
    {"referred_file_bad_magic", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q0003.img", Header("XX", 2)); }),
     Plain({"1", "3.5", "0"}), InDir("q0003.img : bad magic number.\n")},
    {"referred_file_bad_type", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q0003.img", Header("IM", 0)); }),
     Plain({"1", "3.5", "0"}), InDir("q0003.img : bad image type.\n")},
    {"referred_file_other_size", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q0004.img", Header("IM", 2, 8, 5)); }),
     Plain({"1", "3.5", "0"}), InDir("q0004.img : image size not match.\n")},
    {"no_I0_line", WriteThen([](Fixture& s) { WriteLog(s.dir, "2 0.5 0 1\n3 1.5 1 1\n"); }), Plain({"1", "3.5", "0"}),
     InDir("q[0-9]*[0-9].img : no file referred as I0-image.\n")},
    {"heading_line_ends_log", WriteThen([](Fixture& s) { WriteLog(s.dir, "seq time key kind\n" + kDefaultLog); }),
     Plain({"1", "3.5", "0"}), InDir("q[0-9]*[0-9].img : no file referred as I0-image.\n")},
    {"no_view_line", WriteThen([](Fixture& s) { WriteLog(s.dir, "0 0 0 0\n1 4 0 0\n"); }), Plain({"1", "3.5", "0"}),
     InDir("q[0-9]*[0-9].img : no file referred as I-image.\n")},
    {"dark_pixels_missing", WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/dark.img", Header("IM", 2)); }),
     Plain({"1", "3.5", "0"}), InDir("dark.img : data read error.\n")},
    {"I0_pixels_short",
     WriteThen([](Fixture& s) {
       // The header is 64 bytes, and 8 x 4 pixels at 2 bytes each need 64 more; 63 leaves the last
       // pixel incomplete.
       std::string bytes = Header("IM", 2) + std::string(8 * 4 * 2 - 1, '\1');  // one byte short
       acq::WriteBytes(s.dir + "/q0001.img", bytes);
     }),
     Plain({"1", "3.5", "0"}), InDir("q0001.img : data read error.\n")},
    {"I0_times_equal", WriteThen([](Fixture& s) { WriteLog(s.dir, "0 1 0 0\n1 1 0 0\n2 0.5 0 1\n3 1.5 1 1\n"); }),
     Plain({"1", "3.5", "0"}), InDir("output.log : bad time interval.\n")},
    {"I0_times_within_a_nanosecond",
     WriteThen([](Fixture& s) {
       // Reads the log from standard input, so the message names the log as "-".
       s.options.env["RHP_O"] = "-";
       // The two I0 times 1 and 1.0000000005 differ by 5e-10 s, less than a nanosecond, and are
       // refused like the equal times of I0_times_equal.
       s.options.stdin_text = "0 1 0 0\n1 1.0000000005 0 0\n2 0.5 0 1\n";
     }),
     Plain({"1", "3.5", "0"}), Fixed("- : bad time interval.\n")},
    // Views are read after every check has passed; a short view is refused even
    // when none of its rows is needed, and the first bad view in order is reported
    // whatever the number of threads reading them.
    {"view_pixels_short",
     WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q0004.img", Header("IM", 2) + std::string(63, '\1')); }),
     Plain({"1", "3.5", "0.4", "4", "4", "0"}), InDir("q0004.img : data read error.\n")},
    {"first_of_two_bad_views",
     WriteThen([](Fixture& s) {
       // Both views have a header and no pixels, and three threads read them. The expected line
       // still names q0003, the first bad view in order.
       acq::WriteBytes(s.dir + "/q0004.img", Header("IM", 2));
       acq::WriteBytes(s.dir + "/q0003.img", Header("IM", 2));
       s.options.env["CBP_THREADS"] = "3";
     }),
     Plain({"1", "3.5", "0"}), InDir("q0003.img : data read error.\n")},
    {"CBP_THREADS_above_views", WriteThen([](Fixture& s) { s.options.env["CBP_THREADS"] = "4"; }),
     Plain({"1", "3.5", "0"}), Fixed("bad number of CBP_THREADS.\n")},
    // Only the three names, spelt exactly, choose an instruction set.
    {"QUELMO_ISA_unknown", WriteThen([](Fixture& s) { s.options.env["QUELMO_ISA"] = "sse2"; }),
     Plain({"1", "3.5", "0"}), Fixed("bad QUELMO_ISA.\n")},
    {"QUELMO_ISA_upper_case", WriteThen([](Fixture& s) { s.options.env["QUELMO_ISA"] = "AVX2"; }),
     Plain({"1", "3.5", "0"}), Fixed("bad QUELMO_ISA.\n")},
    {"QUELMO_ISA_empty", WriteThen([](Fixture& s) { s.options.env["QUELMO_ISA"] = ""; }),
     Plain({"1", "3.5", "0"}), Fixed("bad QUELMO_ISA.\n")},
    // Arguments, in the order they are checked.
    {"one_view", WriteWith([](acq::Acquisition& a) { a.nviews = 1; }), Plain({"1", "3.5", "0"}),
     Fixed("too few views.\n")},
    {"Dr_text", Write, Plain({"abc", "3.5", "0"}), Fixed("bad horizontal interval of detectors on HiPic image.\n")},
    {"Dr_below_limit", Write, Plain({"0.9e-9", "3.5", "0"}),
     Fixed("bad horizontal interval of detectors on HiPic image.\n")},
    {"Dr_nan", Write, Plain({"nan", "3.5", "0"}), Fixed("bad horizontal interval of detectors on HiPic image.\n")},
    {"Dr_infinite", Write, Plain({"inf", "3.5", "0"}), Fixed("bad horizontal interval of detectors on HiPic image.\n")},
    {"RC_zero", Write, Plain({"1", "0", "0"}), Fixed("bad rotation center (used as origin of detector array).\n")},
    {"RC_last_pixel", Write, Plain({"1", "7", "0"}), Fixed("bad rotation center (used as origin of detector array).\n")},
    {"RC_nan", Write, Plain({"1", "nan", "0"}), Fixed("bad rotation center (used as origin of detector array).\n")},
    {"RC_any_with_width_1", WriteWith([](acq::Acquisition& a) { a.width = 1; a.rc = 0; }), Plain({"1", "0.5", "0"}),
     Fixed("bad rotation center (used as origin of detector array).\n")},
    {"Dz_height", Write, Plain({"1", "3.5", "4", "0"}), Fixed("too large vertical displacement.\n")},
    {"Dz_negative_above_height", Write, Plain({"1", "3.5", "-3.01", "0"}), Fixed("too large vertical displacement.\n")},
    {"Dz_nan", Write, Plain({"1", "3.5", "nan", "0"}), Fixed("too large vertical displacement.\n")},
    {"Dz_infinite", Write, Plain({"1", "3.5", "-inf", "0"}), Fixed("too large vertical displacement.\n")},
    {"layer1_negative", Write, Plain({"1", "3.5", "-1", "99", "0"}), Fixed("bad slice range.\n")},
    {"layer2_past_last", Write, Plain({"1", "3.5", "0", "4", "0"}), Fixed("bad slice range.\n")},
    {"layer2_past_last_with_Dz", Write, Plain({"1", "3.5", "2.5", "0", "7", "0"}), Fixed("bad slice range.\n")},
    {"layers_reversed", Write, Plain({"1", "3.5", "2", "1", "0"}), Fixed("bad slice range.\n")},
    {"layer2_too_large_for_int", Write, Plain({"1", "3.5", "0", "4294967298", "0"}), Fixed("bad slice range.\n")},
    {"layer1_too_small_for_int", Write, Plain({"1", "3.5", "-4294967296", "2", "0"}), Fixed("bad slice range.\n")},
    {"RA0_infinite", Write, Plain({"1", "3.5", "inf"}), Fixed("bad rotation angle of first view.\n")},
    {"RA0_overflows_in_radians", Write, Plain({"1", "3.5", "1e308"}), Fixed("bad rotation angle of first view.\n")},
    {"output_directory_too_long", Write,
     [](const Fixture& s) { return std::vector<std::string>{s.dir, "1", "3.5", "0", std::string(2050, 'o')}; },
     Fixed("too long output directory name.\n")},
    // Names and log lines with control characters: one line, each control character
    // other than tab spelled out, a backslash left as it is.
    {"directory_with_newline", [](Fixture& s) { s.dir += "/acq\n"; }, Plain({"1", "3.5", "0"}),
     [](const Fixture& s) { return s.dir.substr(0, s.dir.size() - 1) + "\\n : directory not open.\n"; }},
    {"directory_with_tab_and_backslash_unchanged", [](Fixture& s) { s.dir += "/a\tb\\n"; },
     Plain({"1", "3.5", "0"}), [](const Fixture& s) { return s.dir + " : directory not open.\n"; }},
    {"directory_with_escape_sequence_and_DEL",
     [](Fixture& s) {
       // ESC, "[31mred" and DEL make 9 bytes after the slash.
       s.dir += "/\x1b[31mred\x7f";
       // The directory is created, so the run gets past opening it and fails at the missing log,
       // whose path carries the escaped name.
       mkdir(s.dir.c_str(), 0755);
     },
     Plain({"1", "3.5", "0"}),
     [](const Fixture& s) {
       // Drops those 9 bytes and keeps the slash, then spells ESC and DEL as \x1b and \x7f.
       return s.dir.substr(0, s.dir.size() - 9) + "\\x1b[31mred\\x7f/output.log : file not found.\n";
     }},
    {"RHP_O_with_newline", WriteThen([](Fixture& s) { s.options.env["RHP_O"] = "output.log\n"; }),
     Plain({"1", "3.5", "0"}), Fixed("output.log\\n : file not open.\n")},
    {"file_name_with_newline_and_return",
     WriteThen([](Fixture& s) { acq::WriteBytes(s.dir + "/q\n\r 2.img", Header("IM", 2)); }),  // number 2
     Plain({"1", "3.5", "0"}),
     [](const Fixture& s) {
       // The odd name also carries number 2, so one of the two is a duplicate, and readdir order
       // decides which one is named.
       const std::string second = MetSecond(s.dir, {"q\n\r 2.img", "q0002.img"});
       // In the expected line, newline and return are spelt \n and \r, while the space stays as it
       // is.
       return s.dir + "/" + (second == "q0002.img" ? "q0002.img" : "q\\n\\r 2.img") +
              " : duplicated sequence number.\n";
     }},
    {"log_line_with_return_and_form_feed",
     WriteThen([](Fixture& s) { WriteLog(s.dir, kDefaultLog + "7\v3\f3\r1\r\n"); }), Plain({"1", "3.5", "0"}),
     Fixed("7\\x0b3\\x0c3\\r1 : bad sequence number.\n")},
    {"output_directory_with_escape_sequence", WriteThen([](Fixture& s) { s.out += "\x1b]0;title\x07"; }),
     Plain({"1", "3.5", "0"}),
     [](const Fixture& s) {
       // The 10 bytes are added with no slash, so the output folder becomes a sibling name that
       // does not exist, and the first slice 0.tif cannot be stored.
       return s.out.substr(0, s.out.size() - 10) + "\\x1b]0;title\\x07/0.tif : file not stored.\n";
     }},
    // Text that does not fit its buffer is refused, never cut.
    {"RHP_O_too_long", WriteThen([](Fixture& s) { s.options.env["RHP_O"] = std::string(2100, 'x'); }),
     Plain({"1", "3.5", "0"}), Fixed(std::string(2100, 'x') + " : file not open.\n")},
    {"RHP_D_too_long", WriteThen([](Fixture& s) { s.options.env["RHP_D"] = std::string(2100, 'd'); }),
     Plain({"1", "3.5", "0"}), [](const Fixture& s) { return s.dir + "/" + std::string(2100, 'd') + " : file not open.\n"; }},
};

// Parameterised over the rows above; gtest prints each row by its name through PrintTo.
class BadRuns : public testing::TestWithParam<BadRun> {};

// Each program gets a fresh temporary folder and a fresh fixture, because prepare changes the
// fixture and writes files.
TEST_P(BadRuns, EndWithExactMessage) {
  for (const char* program : kPrograms) {
    TempDir tmp;
    Fixture s{tmp / "acq", tmp / "out", {}};
    mkdir(s.dir.c_str(), 0755);
    mkdir(s.out.c_str(), 0755);
    // Four variables are mapped to std::nullopt before prepare. The QUELMO_ISA rows set that
    // variable themselves.
    s.options.env["RHP_O"] = std::nullopt;
    s.options.env["RHP_D"] = std::nullopt;
    s.options.env["RHP_Q"] = std::nullopt;
    s.options.env["CBP_THREADS"] = std::nullopt;
    GetParam().prepare(s);
    // Only standard error, the status and standard output are compared here; the contents of the
    // output folder are not looked at.
    RunResult r = RunProgram(ProgramPath(program), GetParam().args(s), s.options);
    EXPECT_EQ(GetParam().err(s), r.err) << program;
    EXPECT_EQ(1, r.status) << program;
    EXPECT_EQ("", r.out) << program;
  }
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Checks, BadRuns, testing::ValuesIn(kBadRuns),
                         [](const testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

}  // namespace

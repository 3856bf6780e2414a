// quelmo_slurm without a scheduler: its record and SLURM's index lists, and the
// program with a stand-in sbatch that only notes what it was asked (the tasks then run
// by hand, as SLURM would run them, in any order).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/array_ids.h"
#include "cluster/child_process.h"
#include "cluster/job_record.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;

// The record has to survive RecordText and then ParseRecord with word order and sbatch options
// intact, and with an unset setting kept apart from an empty one. RangeWords(back, 2) puts range
// 2's first and last slice, "7" and "8", after the fourth word, so the six words become eight.
TEST(JobRecord, TextRoundTripsAndDamageIsRefused) {
  JobRecord r;
  r.program = "/opt/q/bin/quelmo";
  r.nslices = 12;
  r.words = {"/data/my scan", "1", "5.5", "-0.4", "0", "/data/out"};
  r.settings = {{"CBP_THREADS", "3"}, {"RHP_D", std::nullopt}, {"QUELMO_RINGS", "sort:7"}, {"RHP_Q", ""}};
  r.sbatch_options = {"--time=10", "--comment=a b"};
  // SplitRanges(2, 11, 4) gives 2-3, 4-6, 7-8 and 9-11, the 0-9 case of the next test moved up by
  // two, so range 2 is 7-8.
  r.ranges = SplitRanges(2, 11, 4);
  const std::optional<std::string> text = RecordText(r);
  ASSERT_TRUE(text);
  JobRecord back;
  ASSERT_TRUE(ParseRecord(*text, &back));
  EXPECT_EQ(r.program, back.program);
  EXPECT_EQ(r.words, back.words);
  EXPECT_EQ(r.sbatch_options, back.sbatch_options);
  ASSERT_EQ(4u, back.settings.size());
  EXPECT_EQ("CBP_THREADS", back.settings[0].name);
  EXPECT_FALSE(back.settings[1].value);
  // "RHP_Q" was set to the empty string, so it must come back set and empty rather than unset;
  // value_or would give "unset" for a missing value.
  EXPECT_EQ("", back.settings[3].value.value_or("unset"));
  EXPECT_EQ((std::vector<std::string>{"/data/my scan", "1", "5.5", "-0.4", "7", "8", "0", "/data/out"}),
            RangeWords(back, 2));

  // The record is written as lines, so a word holding a newline makes RecordText return nothing
  // instead of text that would parse differently.
  JobRecord bad = r;
  bad.words[0] = "two\nlines";
  EXPECT_FALSE(RecordText(bad));
  // The damaged texts are the first character dropped, a range whose last slice comes before its
  // first, a range reaching slice 12 of a 12-slice record, an unknown line, and the text cut off
  // before its first range line.
  for (const std::string& damaged : {text->substr(1), *text + "range 3 2\n", *text + "range 11 12\n",
                                     *text + "weird line\n", text->substr(0, text->find("range"))})
    EXPECT_FALSE(ParseRecord(damaged, &back)) << damaged;
}

// Ten slices in four ranges come out as sizes 2, 3, 2, 3, with each range starting one after the
// previous last, and the last range ending on the last slice.
TEST(JobRecord, RangesAreContiguousNearlyEqualAndCoverTheSlices) {
  struct Case { int first, last, count; std::vector<std::pair<int, int>> want; };
  for (const Case& c : {Case{0, 9, 4, {{0, 1}, {2, 4}, {5, 6}, {7, 9}}}, Case{5, 5, 1, {{5, 5}}},
                        Case{3, 5, 3, {{3, 3}, {4, 4}, {5, 5}}}}) {
    std::vector<std::pair<int, int>> got;
    for (const SliceRange& r : SplitRanges(c.first, c.last, c.count)) got.emplace_back(r.first, r.last);
    EXPECT_EQ(c.want, got);
  }
}

// The cases show that a step such as ":2" is honoured, "3,1-2" comes back sorted, and a bracketed
// list with a "%5" limit is accepted.
TEST(ArrayIds, ListsAsSlurmWritesThem) {
  const std::map<std::string, std::vector<int>> good{
      {"0-3", {0, 1, 2, 3}}, {"1,3", {1, 3}}, {"0-6:2", {0, 2, 4, 6}}, {"[0-99%5]", {}}, {"7", {7}},
      {"3,1-2", {1, 2, 3}}};
  for (const auto& [text, want] : good) {
    const std::optional<std::vector<int>> ids = ParseArrayIds(text);
    ASSERT_TRUE(ids) << text;
    // The bracketed case has an empty expected list, so only its size of 100 is checked further
    // down.
    if (!want.empty()) {
      EXPECT_EQ(want, *ids) << text;
    }
  }
  EXPECT_EQ(100u, ParseArrayIds("[0-99%5]")->size());
  // Each of these is refused: empty text, letters, a descending range, an open range, a step of
  // zero, an empty item and a number too large.
  for (const char* bad : {"", "a", "3-1", "1-", "0-4:0", "1,,2", "999999999999"}) EXPECT_FALSE(ParseArrayIds(bad)) << bad;
  // ArrayIdList folds each run of consecutive ids into "a-b" and leaves a lone id as it is.
  EXPECT_EQ("0-2,5,7-8", ArrayIdList({0, 1, 2, 5, 7, 8}));
  EXPECT_EQ("4", ArrayIdList({4}));

  const std::string script = "/out/.quelmo_slurm/task.sh";
  // Only lines naming this job's script count. RUNNING maps to kRunning, and both PENDING and
  // REQUEUED map to kPending. "4-5" yields both ids, and the "N/A" line yields none.
  const std::map<int, QueueState> q = QueuedTasks("1 RUNNING /out/.quelmo_slurm/task.sh\n"
                                                  "3 PENDING /out/.quelmo_slurm/task.sh\n"
                                                  "4-5 REQUEUED /out/.quelmo_slurm/task.sh\n"
                                                  "2 RUNNING /other/.quelmo_slurm/task.sh\n"
                                                  "N/A RUNNING /out/.quelmo_slurm/task.sh\n",
                                                  script);
  EXPECT_EQ((std::map<int, QueueState>{{1, QueueState::kRunning},
                                       {3, QueueState::kPending},
                                       {4, QueueState::kPending},
                                       {5, QueueState::kPending}}),
            q);
}

// Each word, quoted by ShellQuoted and printed by /bin/sh with printf %s, must come back byte for
// byte, including the empty word, a quote, "$", a newline and "%".
TEST(ShellQuoting, TheShellReadsBackEveryWord) {
  for (const std::string word : {"plain", "", "a b", "it's", "$HOME", "x\ny", "--opt=%A_%a"}) {
    const RunResult r = RunProgram("/bin/sh", {"-c", "printf %s " + ShellQuoted(word)});
    EXPECT_EQ(word, r.out);
  }
}

// A stand-in for sbatch: writes its words to a file, one a line, and prints a job id
// (or fails when told to).
class QuelmoSlurm : public testing::Test {
 protected:
  // The sbatch placed in tmp/bin fails with its own message while tmp/refuse exists. Otherwise it
  // writes its words to sbatch_words and prints 77 as the job id.
  void SetUp() override {
    fs::create_directory(tmp / "bin");
    std::ofstream(tmp / "bin/sbatch") << "#!/bin/sh\n"
                                      << "[ -e " << tmp / "refuse" << " ] && { echo 'sbatch: error: no' >&2; exit 1; }\n"
                                      << "printf '%s\\n' \"$@\" > " << tmp / "sbatch_words" << "\n"
                                      << "echo 77\n";
    chmod((tmp / "bin/sbatch").c_str(), 0755);
    // PATH holds only tmp/bin, so squeue cannot be found, and the status calls below depend on
    // that.
    options.env["PATH"] = tmp / "bin";
    options.env["CBP_THREADS"] = "3";
    acq = tmp / "acq";
    fs::create_directory(acq);
    acq::Acquisition a = ObjectScan(16, 7, 12);
    acq::WriteAcquisition(acq, a);
    rc = std::to_string(a.rc);
    out = tmp / "out";
    fs::create_directory(out);
  }
  RunResult Slurm(const std::vector<std::string>& args, const RunOptions& o) const {
    return RunProgram(ProgramPath("quelmo_slurm"), args, o);
  }
  // Task runs one array task the way SLURM would, by setting SLURM_ARRAY_TASK_ID before calling
  // "task".
  RunResult Task(int id) const {
    RunOptions o = options;
    o.env["SLURM_ARRAY_TASK_ID"] = std::to_string(id);
    o.env["CBP_THREADS"] = "2";  // the record's value wins
    return Slurm({"task", out}, o);
  }
  TempDir tmp;
  RunOptions options;
  // The acquisition folder, its rotation centre as text and the output folder, kept as strings for
  // argument lists.
  std::string acq, rc, out;
};

TEST_F(QuelmoSlurm, TasksInAnyOrderGiveOneRunAndFailuresLeaveNoLines) {
  fs::create_directory(tmp / "one");
  // A single ordinary quelmo run over slices 1-6 gives the output and files that the split job
  // must reproduce.
  const RunResult one = RunProgram(ProgramPath("quelmo"), {acq, "1", rc, "1", "6", "0", tmp / "one"}, options);
  ASSERT_EQ(0, one.status) << one.err;

  // With --ranges=3, slices 1-6 become array ids 0-2 with slices 1-2, 3-4 and 5-6. "--time=5" goes
  // to sbatch ahead of the script path.
  const RunResult submit = Slurm({"submit", "--ranges=3", "--time=5", "--", acq, "1", rc, "1", "6", "0", out}, options);
  ASSERT_EQ(0, submit.status) << submit.err;
  EXPECT_EQ("job 77: 3 ranges of slices 1-6\n", submit.out);
  const std::string words = ReadWholeFile(tmp / "sbatch_words");
  EXPECT_NE(std::string::npos, words.find("--array=0-2\n--time=5\n" + out + "/.quelmo_slurm/task.sh\n")) << words;
  // The batch script needs nothing on PATH: it names this quelmo_slurm itself.
  const std::string script = ReadWholeFile(out + "/.quelmo_slurm/task.sh");
  EXPECT_NE(std::string::npos, script.find("exec " + ProgramPath("quelmo_slurm") + " task " + out + "\n")) << script;

  // Range 1 fails (its file cannot be written), leaving nothing in the record.
  fs::create_directory(out + "/3.tif");
  const RunResult failing = Task(1);
  EXPECT_EQ(1, failing.status);
  EXPECT_EQ(out + "/3.tif : file not stored.\n", failing.err);
  // Ranges 2 and 0 run in reverse order and must still succeed.
  for (int id : {2, 0}) ASSERT_EQ(0, Task(id).status) << id;
  const RunResult partial = Slurm({"status", out}, options);  // squeue: not on this PATH
  EXPECT_EQ(1, partial.status);
  EXPECT_EQ("squeue : queue not read.\n", partial.err);

  fs::remove(out + "/3.tif");
  ASSERT_EQ(0, Task(1).status);
  // check must print exactly what the single run printed, and every file that run wrote must match
  // its counterpart in out.
  const RunResult check = Slurm({"check", out}, options);
  ASSERT_EQ(0, check.status) << check.err;
  EXPECT_EQ(one.out, check.out);
  for (const auto& e : fs::directory_iterator(tmp / "one"))
    EXPECT_EQ(ReadWholeFile(e.path()), ReadWholeFile(out + "/" + e.path().filename().string())) << e.path();
  const RunResult status = Slurm({"status", out}, options);
  // Each status line holds the array id, the slice range and the state, separated by tabs.
  EXPECT_EQ("0\t1-2\tdone\n1\t3-4\tdone\n2\t5-6\tdone\n", status.out);
}

// Each refusal exits with status 1 and one line on stderr, and never reaches sbatch, so no
// sbatch_words file appears.
TEST_F(QuelmoSlurm, RefusalsAreOneLine) {
  struct Case { std::vector<std::string> args; std::map<std::string, std::string> env; std::string err; };
  const std::string usage =
      "usage : quelmo_slurm submit [--ranges=N] [--program=P] [sbatch options] -- HiPic/ Dr RC {Dz} {layer1 layer2} "
      "RA0 TG/ | check TG/ | status TG/ | task TG/\n";
  const std::vector<Case> cases{
      {{"check"}, {}, usage},
      {{"submit", acq, "1", rc, "0", out}, {}, usage},  // no "--"
      {{"submit", "--ranges=0", "--", acq, "1", rc, "0", out}, {}, "bad number of ranges.\n"},
      {{"submit", "--", acq, "1", "99", "0", out}, {}, "bad rotation center (used as origin of detector array).\n"},
      {{"submit", "--", acq, "1", rc, "0", out}, {{"CBP_THREADS", "0"}}, "bad number of CBP_THREADS.\n"},
      {{"submit", "--", acq, "1", rc, "0", out},
       {{"QUELMO_TURN", "full"}, {"QUELMO_CENTRE_SLOPE", "0.1"}},
       "QUELMO_CENTRE_SLOPE does not work with QUELMO_TURN=full.\n"},  // the run's own checks too
      {{"submit", "--", acq, "1", rc, "0", tmp / "nowhere"}, {}, tmp / "nowhere : directory not open.\n"},
      {{"check", out}, {}, out + " : no job recorded.\n"},
      {{"task", out}, {}, out + " : no job recorded.\n"},
  };
  for (const Case& c : cases) {
    RunOptions o = options;
    for (const auto& [k, v] : c.env) o.env[k] = v;
    const RunResult r = Slurm(c.args, o);
    EXPECT_EQ(1, r.status) << c.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_FALSE(fs::exists(tmp / "sbatch_words")) << c.err;
  }
  // sbatch refusing: its own message, ours, and no record left behind.
  std::ofstream(tmp / "refuse").close();
  const RunResult refused = Slurm({"submit", "--", acq, "1", rc, "0", out}, options);
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("sbatch: error: no\nsbatch : job not submitted.\n", refused.err);
  EXPECT_FALSE(fs::exists(out + "/.quelmo_slurm"));
  fs::remove(tmp / "refuse");
  // After a successful submit, an id past this job's ranges, a negative id, a non-number and an
  // empty id are all refused.
  ASSERT_EQ(0, Slurm({"submit", "--", acq, "1", rc, "0", out}, options).status);
  for (const char* id : {"7", "-1", "x", ""}) {
    RunOptions o = options;
    o.env["SLURM_ARRAY_TASK_ID"] = id;
    const RunResult r = Slurm({"task", out}, o);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("SLURM_ARRAY_TASK_ID : no such range.\n", r.err) << id;
  }
  // One unknown line appended to an otherwise good record is enough for check to refuse it.
  std::ofstream(out + "/.quelmo_slurm/record", std::ios::app) << "junk\n";
  EXPECT_EQ(out + "/.quelmo_slurm/record : damaged record.\n", Slurm({"check", out}, options).err);
}

}  // namespace

// quelmo_slurm against a running SLURM: a throw-away cluster of two nodes on this
// machine (slurm_cluster.h) runs the job arrays; whatever becomes of the tasks, the
// volume ends identical, files and lines, to one run of quelmo.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cluster/slurm_cluster.h"
#include "tests/support/acquisition_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/acq/acquisition.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The slice files of a folder (the job record left out), name -> bytes.
std::map<std::string, std::string> SliceFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadWholeFile(e.path().string());
  return files;
}

// The last line of a text.
std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

class SlurmArrays : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = SlurmCluster::Unavailable()) GTEST_SKIP() << "no SLURM here: " << *why;
    // munged wants every folder above its socket searchable by all.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(tmp / "cluster");
    cluster.emplace(tmp / "cluster");
    ASSERT_TRUE(cluster->ok()) << "the test cluster did not come up\n" << cluster->Log();
    options.env = cluster->Env();
    options.env["CBP_THREADS"] = "3";
    options.env["QUELMO_CORES"] = "1";
  }

  // An acquisition of nslices slices and one run of quelmo over it (the reference).
  void MakeVolume(int width, int height, int nviews) {
    acq = tmp / "acq";
    fs::create_directory(acq);
    acq::Acquisition a = ObjectScan(width, height, nviews);
    a.noise_seed = 5;
    a.noise_sigma = 20;
    acq::WriteAcquisition(acq, a);
    rc = std::to_string(a.rc);
    fs::create_directory(tmp / "one");
    const RunResult one = RunProgram(ProgramPath("quelmo"), {acq, "1", rc, "0", tmp / "one"}, options);
    ASSERT_EQ(0, one.status) << one.err;
    one_lines = one.out;
    one_files = SliceFiles(tmp / "one");
    out = tmp / "out";
    fs::create_directory(out);
  }

  RunResult Slurm(const std::vector<std::string>& args) const {
    return RunProgram(ProgramPath("quelmo_slurm"), args, options);
  }
  // submit with the options before "--", quelmo's words after.
  RunResult Submit(std::vector<std::string> options_before) const {
    std::vector<std::string> args{"submit"};
    args.insert(args.end(), options_before.begin(), options_before.end());
    args.insert(args.end(), {"--", acq, "1", rc, "0", out});
    return Slurm(args);
  }
  void WaitForQueue() const {
    ASSERT_TRUE(cluster->WaitForEmptyQueue(seconds(120))) << "the jobs did not end\n" << cluster->Log();
  }
  // check's resubmission command, run as printed.
  void Resubmit(const RunResult& check) const {
    ASSERT_EQ(2, check.status) << check.err;
    const std::string command = LastLine(check.err);
    ASSERT_EQ(0u, command.rfind("sbatch ", 0)) << check.err;
    const RunResult r = RunProgram("/bin/sh", {"-c", command}, options);
    ASSERT_EQ(0, r.status) << r.err;
  }
  void ExpectOneRun() const {
    const RunResult check = Slurm({"check", out});
    ASSERT_EQ(0, check.status) << check.err << cluster->Log();
    EXPECT_EQ(one_lines, check.out);
    EXPECT_EQ(one_files, SliceFiles(out));
  }

  TempDir tmp;
  std::optional<SlurmCluster> cluster;
  RunOptions options;
  std::string acq, rc, out, one_lines;
  std::map<std::string, std::string> one_files;
};

TEST_F(SlurmArrays, AVolumeIsOneRun) {
  MakeVolume(24, 9, 20);
  const RunResult submit = Submit({});
  ASSERT_EQ(0, submit.status) << submit.err;
  EXPECT_NE(std::string::npos, submit.out.find(": 9 ranges of slices 0-8")) << submit.out;
  WaitForQueue();
  ExpectOneRun();
  const RunResult status = Slurm({"status", out});
  EXPECT_EQ(0, status.status);
  EXPECT_EQ("0\t0-0\tdone\n", status.out.substr(0, 11));
  // The same job again in the same folder is refused, nothing queued.
  const RunResult again = Submit({});
  EXPECT_EQ(1, again.status);
  EXPECT_EQ(out + " : job already recorded.\n", again.err);
}

// Every other index first (a step), then check names the rest and its command runs
// only them: ids, not positions in the array, choose the ranges.
TEST_F(SlurmArrays, ASteppedSubmissionAndTheRestGiveOneRun) {
  MakeVolume(20, 7, 16);
  const RunResult submit = Submit({"--ranges=6", "--array=0-5:2"});
  ASSERT_EQ(0, submit.status) << submit.err;
  WaitForQueue();
  const RunResult check = Slurm({"check", out});
  EXPECT_EQ("", check.out);
  EXPECT_NE(std::string::npos, check.err.find("range 1 (slices 1-1): not run\n")) << check.err;
  EXPECT_NE(std::string::npos, check.err.find("--array=1,3,5 ")) << check.err;
  EXPECT_EQ(std::string::npos, check.err.find("--array=0-5:2")) << check.err;
  Resubmit(check);
  WaitForQueue();
  ExpectOneRun();
}

// A task killed mid-range and a node lost with its task: neither leaves lines in the
// record; SLURM requeues the node's task, check resubmits the killed one.
TEST_F(SlurmArrays, AKilledTaskAndALostNodeAreRedone) {
  MakeVolume(20, 8, 16);
  // Every task waits while the hold file is there, saying where it runs and its pid.
  const std::string hold = tmp / "hold", ready = tmp / "ready", wrapper = tmp / "held_quelmo";
  fs::create_directory(ready);
  std::ofstream(hold).close();
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "echo $$ > " << ready << "/$SLURMD_NODENAME.tmp\n"
                         << "mv " << ready << "/$SLURMD_NODENAME.tmp " << ready << "/$SLURMD_NODENAME\n"
                         << "while [ -e " << hold << " ]; do sleep 0.05; done\n"
                         << "exec " << ProgramPath("quelmo") << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const RunResult submit = Submit({"--ranges=4", "--program=" + wrapper});
  ASSERT_EQ(0, submit.status) << submit.err;
  // One task held on each node.
  for (int i = 0; i < 600 && !(fs::exists(ready + "/n1") && fs::exists(ready + "/n2")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(ready + "/n1") && fs::exists(ready + "/n2")) << cluster->Log();
  kill(std::stoi(ReadWholeFile(ready + "/n1")), SIGKILL);
  cluster->KillNode("n2");
  fs::remove(hold);
  WaitForQueue();
  const RunResult check = Slurm({"check", out});
  EXPECT_NE(std::string::npos, check.err.find("failed\n")) << check.err;
  Resubmit(check);
  WaitForQueue();
  ExpectOneRun();
}

// Slice files of two ranges deleted or cut short after the job: check finds them (and
// a temporary file a killed run left), its command redoes those two ranges only.
TEST_F(SlurmArrays, DeletedOutputsAreRedone) {
  MakeVolume(20, 8, 16);
  ASSERT_EQ(0, Submit({"--ranges=4"}).status);
  WaitForQueue();
  fs::remove(out + "/1.tif");  // range 0 (slices 0-1)
  fs::resize_file(out + "/7.tif", 100);  // range 3 (slices 6-7)
  std::ofstream(out + "/.quelmo-99999-0.part") << "x";
  const RunResult check = Slurm({"check", out});
  EXPECT_NE(std::string::npos, check.err.find("range 0 (slices 0-1): " + out + "/1.tif missing\n")) << check.err;
  EXPECT_NE(std::string::npos, check.err.find(out + "/.quelmo-99999-0.part : half-written file, to be deleted.\n"));
  EXPECT_NE(std::string::npos, check.err.find("--array=0,3 ")) << check.err;
  Resubmit(check);
  WaitForQueue();
  fs::remove(out + "/.quelmo-99999-0.part");
  ExpectOneRun();
}

}  // namespace

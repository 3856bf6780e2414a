// quelmo_slurm: a volume reconstructed as a SLURM job array, recorded in its output
// folder so that any subset of the array can be run, checked and run again.
//   quelmo_slurm submit [--ranges=N] [--program=P] [sbatch options] -- HiPic/ Dr RC {Dz} {layer1 layer2} RA0 TG/
//   quelmo_slurm check TG/     the lines of one run, or what is missing and the command that redoes it
//   quelmo_slurm status TG/    done, running, pending or failed, range by range
//   quelmo_slurm task TG/      one array task (what the recorded batch script runs)
//
// submit checks the words and the settings as quelmo does, splits the slices into
// ranges, records the job (TG/.quelmo_slurm/) and submits one array: task i runs
// quelmo on range i, so any subset or step of the indices is correct. A task's lines
// reach the record only when quelmo ends well.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/array_ids.h"
#include "cluster/child_process.h"
#include "cluster/job_record.h"
#include "common/error.h"
#include "common/name_size.h"
#include "common/numbers.h"
#include "common/printable.h"
#include "driver/run_params.h"
#include "driver/volume_run.h"
#include "input/open_scan.h"
#include "input/view_source.h"
#include "settings/environment.h"
#include "settings/run_settings.h"

namespace {

constexpr const char* kSlurmUsage =
    "usage : quelmo_slurm submit [--ranges=N] [--program=P] [sbatch options] -- HiPic/ Dr RC {Dz} {layer1 layer2} "
    "RA0 TG/ | check TG/ | status TG/ | task TG/";

// A failure whose line names a file or folder: "NAME : reason".
[[noreturn]] void NameError(const std::string& name, const char* reason) {
  std::string line;
  AppendPrintable(&line, name);
  line += reason;
  Error(line.c_str());
}

// A failure of check and status that is no failure of the program: the job is not
// done yet. Status 2, after the report on standard error.
constexpr int kNotDone = 2;

// The ranges a failure costs about 1 % of the volume by default.
constexpr int kDefaultRanges = 100;
// SLURM's own default bound on array indices is 1001; a site may raise it.
constexpr int kMaxRanges = 100000;

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) NameError(path, " : directory not open.");
  return std::string(cwd) + "/" + path;
}

// The folder this program was started from (its installed programs' folder).
std::string OwnFolder() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) Error("/proc/self/exe : file not open.");
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::string OwnPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) Error("/proc/self/exe : file not open.");
  return std::string(self, static_cast<std::size_t>(n));
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<long long> FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<long long>(st.st_size);
}

std::optional<std::string> FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Writes the text to path whole or not at all: a temporary file beside it, flushed
// to the disk, renamed.
bool StoreFile(const std::string& path, const std::string& text) {
  const std::string part = path + ".part" + std::to_string(getpid());
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == text.size() && fsync(fd) == 0;
  if (close(fd) != 0 || !ok || rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    return false;
  }
  return true;
}

JobRecord ReadRecord(const std::string& output_dir) {
  const std::string dir = RecordDir(output_dir);
  const std::optional<std::string> text = FileText(RecordFile(dir));
  if (!text) NameError(output_dir, " : no job recorded.");
  JobRecord record;
  if (!ParseRecord(*text, &record)) NameError(RecordFile(dir), " : damaged record.");
  return record;
}

// The settings every task runs with: CBP_THREADS (the checked count, so that a
// task's default can never differ) and every variable that changes which data are
// read or what is done to them. What only changes how fast or in how much memory
// (QUELMO_CORES, QUELMO_MEMORY, QUELMO_ISA, QUELMO_PROGRESS) stays each task's own.
std::vector<RecordedSetting> SliceSettings(const Environment& env, const RunSettings& settings) {
  return {{"CBP_THREADS", std::to_string(settings.shares)},
          {"RHP_O", env.rhp_o},
          {"RHP_D", env.rhp_d},
          {"RHP_Q", env.rhp_q},
          {"QUELMO_TURN", env.quelmo_turn},
          {"QUELMO_CENTRE_SLOPE", env.quelmo_centre_slope},
          {"QUELMO_RINGS", env.quelmo_rings},
          {"QUELMO_ANGLES", env.quelmo_angles}};
}

// sbatch's words: the job's name, the tasks' logs in the record, the array, then the
// options given to submit (an --array of theirs takes the place of ours), then the
// batch script. A resubmission (user_array false) runs its own ids: an --array among
// the recorded options is left out.
std::vector<std::string> SbatchCommand(const JobRecord& record, const std::string& record_dir,
                                       const std::string& ids, bool user_array) {
  std::string escaped;  // sbatch reads % in a log name as a pattern
  for (char c : record_dir) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  std::vector<std::string> command{"sbatch", "--job-name=quelmo", "--output=" + escaped + "/log/%A_%a.out",
                                   "--array=" + ids};
  const std::vector<std::string>& options = record.sbatch_options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& o = options[i];
    if (!user_array) {
      if (o == "--array" || o == "-a") {
        ++i;  // and its value
        continue;
      }
      if (o.rfind("--array=", 0) == 0 || (o.rfind("-a", 0) == 0 && o.rfind("--", 0) != 0)) continue;
    }
    command.push_back(o);
  }
  command.push_back(BatchScript(record_dir));
  return command;
}

int Submit(int argc, char** argv) {
  int nranges = 0;
  std::string program = "quelmo";
  int at = 2;
  for (; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg.rfind("--ranges=", 0) == 0) {
      if (!ReadIntPrefix(arg.c_str() + 9, &nranges) || nranges < 1 || nranges > kMaxRanges ||
          arg.find_first_not_of("0123456789", 9) != std::string::npos)
        Error("bad number of ranges.");
    } else if (arg.rfind("--program=", 0) == 0) {
      program = arg.substr(10);
    } else {
      break;
    }
  }
  std::vector<std::string> options;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) options.push_back(argv[at]);
  if (at == argc) Error(kSlurmUsage);
  // quelmo's words, checked as quelmo checks them (argv[at] stands for its name).
  char** words = argv + at;
  const int nwords = argc - at;
  if (!WordCountOk(nwords)) Error(kSlurmUsage);
  const Environment environment = ReadEnvironment();
  RunParams params;
  RunSettings settings;
  {
    const std::unique_ptr<ViewSource> source = OpenScan(words[1], SourceSettingsOf(environment));
    params = CheckRunParameters(nwords, words, source->Width(), source->Height(), source->Views());
    settings = ReadRunSettings(environment, source->Views(), source->RecordedAngles());
    CheckVolumeSettings(params, settings, source->Width());
  }

  const std::string output_dir = Absolute(words[nwords - 1]);
  if (!IsDirectory(output_dir)) NameError(words[nwords - 1], " : directory not open.");
  JobRecord record;
  record.program = program.find('/') == std::string::npos ? OwnFolder() + "/" + program : Absolute(program);
  record.nslices = params.nslices;
  record.words.push_back(Absolute(words[1]));
  // Dr RC {Dz}, then RA0 and the output folder; the range is each task's own.
  const bool has_dz = nwords == 7 || nwords == 9;
  for (int w = 2; w <= (has_dz ? 4 : 3); ++w) record.words.push_back(words[w]);
  record.words.push_back(words[nwords - 2]);
  record.words.push_back(output_dir);
  record.settings = SliceSettings(environment, settings);
  record.sbatch_options = options;
  const int nslices = params.layer2 - params.layer1 + 1;
  record.ranges = SplitRanges(params.layer1, params.layer2, std::min(nranges ? nranges : kDefaultRanges, nslices));
  const std::optional<std::string> text = RecordText(record);
  if (!text) Error("line break in a word.");

  const std::string dir = RecordDir(output_dir);
  if (mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST) NameError(words[nwords - 1], " : job already recorded.");
    NameError(dir, " : record not made.");
  }
  const std::string script = "#!/bin/sh\n# One task of the quelmo_slurm job recorded here: array task i reconstructs range i.\nexec " +
                             ShellQuoted(OwnPath()) + " task " + ShellQuoted(output_dir) + "\n";
  if (mkdir((dir + "/done").c_str(), 0755) != 0 || mkdir((dir + "/log").c_str(), 0755) != 0 ||
      mkdir((dir + "/started").c_str(), 0755) != 0 ||
      !StoreFile(BatchScript(dir), script) || chmod(BatchScript(dir).c_str(), 0755) != 0 ||
      !StoreFile(RecordFile(dir), *text))
    NameError(dir, " : record not made.");

  std::vector<std::string> command = SbatchCommand(record, dir, "0-" + std::to_string(record.ranges.size() - 1), true);
  command.insert(command.begin() + 1, "--parsable");
  std::string out;
  const std::optional<int> status = RunChild(command, &out);
  const std::string job = out.substr(0, out.find_first_of(";\n"));
  if (!status || *status != 0 || job.empty()) {
    // Nothing was queued: the record goes, so that the same submit can be made again.
    unlink(RecordFile(dir).c_str());
    unlink(BatchScript(dir).c_str());
    rmdir((dir + "/done").c_str());
    rmdir((dir + "/log").c_str());
    rmdir((dir + "/started").c_str());
    rmdir(dir.c_str());
    Error("sbatch : job not submitted.");
  }
  std::printf("job %s: %zu ranges of slices %d-%d\n", job.c_str(), record.ranges.size(), params.layer1,
              params.layer2);
  return 0;
}

// What became of one range.
struct RangeState {
  bool started = false;  // a task began it
  bool done = false;
  std::string missing;  // a done range's slice file that is missing or not as written
};

RangeState StateOf(const JobRecord& record, const std::string& dir, int r) {
  RangeState state;
  state.started = FileSize(StartedFile(dir, r)).has_value();
  const std::optional<std::string> sizes = FileText(SizesFile(dir, r));
  if (!FileSize(LinesFile(dir, r)) || !sizes) return state;
  state.done = true;
  std::istringstream lines(*sizes);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.rfind('\t');
    const std::string name = line.substr(0, tab);
    const std::optional<long long> size = FileSize(name);
    if (tab == std::string::npos || !size || std::to_string(*size) != line.substr(tab + 1)) {
      state.missing = name;
      break;
    }
  }
  (void)record;
  return state;
}

// The temporary files quelmo leaves only when killed outright, in the output folder.
std::vector<std::string> HalfWrittenFiles(const std::string& output_dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(output_dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(".quelmo-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
        files.push_back(output_dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::map<int, QueueState> Queue(const std::string& dir) {
  std::string out;
  const std::optional<int> status =
      RunChild({"squeue", "--noheader", "--array", "--me", "--format=%K %T %o"}, &out);
  if (!status || *status != 0) Error("squeue : queue not read.");
  return QueuedTasks(out, BatchScript(dir));
}

const char* QueueWord(QueueState s) { return s == QueueState::kPending ? "pending" : "running"; }

// A job as check and status see it: its record and the state of every range.
struct JobState {
  std::string output_dir;  // absolute
  JobRecord record;
  std::string dir;         // the record's folder
  std::vector<RangeState> states;  // one per range
  bool all_done = true;    // every range done, every slice file in place
};

JobState ReadJobState(const std::string& given) {
  JobState job;
  job.output_dir = Absolute(given);
  job.record = ReadRecord(job.output_dir);
  job.dir = RecordDir(job.output_dir);
  for (int r = 0; r < static_cast<int>(job.record.ranges.size()); ++r) {
    job.states.push_back(StateOf(job.record, job.dir, r));
    job.all_done = job.all_done && job.states.back().done && job.states.back().missing.empty();
  }
  return job;
}

int Check(const std::string& given) {
  const JobState job = ReadJobState(given);
  const std::string& output_dir = job.output_dir;
  const JobRecord& record = job.record;
  const std::string& dir = job.dir;
  const std::vector<RangeState>& states = job.states;
  const bool all_done = job.all_done;
  const int n = static_cast<int>(record.ranges.size());
  const std::vector<std::string> half = HalfWrittenFiles(output_dir);
  std::string report;
  for (const std::string& f : half) {
    AppendPrintable(&report, f);
    report += " : half-written file, to be deleted.\n";
  }
  if (all_done) {
    std::fputs(report.c_str(), stderr);
    for (int r = 0; r < n; ++r) {
      const std::optional<std::string> lines = FileText(LinesFile(dir, r));
      if (!lines) NameError(LinesFile(dir, r), " : file not open.");
      std::fwrite(lines->data(), 1, lines->size(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
    return 0;
  }
  const std::map<int, QueueState> queued = Queue(dir);
  std::vector<int> redo;
  for (int r = 0; r < n; ++r) {
    if (states[r].done && states[r].missing.empty()) continue;
    const SliceRange& range = record.ranges[r];
    std::string line = "range " + std::to_string(r) + " (slices " + std::to_string(range.first) + "-" +
                       std::to_string(range.last) + "): ";
    const auto q = queued.find(r);
    if (q != queued.end()) {
      line += QueueWord(q->second);
    } else {
      redo.push_back(r);
      if (states[r].missing.empty()) {
        line += states[r].started ? "failed" : "not run";
      } else {
        AppendPrintable(&line, states[r].missing);
        line += " missing";
      }
    }
    report += line + "\n";
  }
  if (!redo.empty()) {
    report += "resubmit them with:\n";
    std::string command;
    for (const std::string& word : SbatchCommand(record, dir, ArrayIdList(redo), false)) {
      if (!command.empty()) command += ' ';
      command += ShellQuoted(word);
    }
    report += command;
    report += '\n';
  }
  std::fputs(report.c_str(), stderr);
  return kNotDone;
}

int Status(const std::string& given) {
  const JobState job = ReadJobState(given);
  const JobRecord& record = job.record;
  const std::string& dir = job.dir;
  const std::vector<RangeState>& states = job.states;
  const bool all_done = job.all_done;
  const int n = static_cast<int>(record.ranges.size());
  const std::map<int, QueueState> queued = all_done ? std::map<int, QueueState>{} : Queue(dir);
  std::string out;
  for (int r = 0; r < n; ++r) {
    out += std::to_string(r) + "\t" + std::to_string(record.ranges[r].first) + "-" +
           std::to_string(record.ranges[r].last) + "\t";
    const auto q = queued.find(r);
    if (states[r].done && states[r].missing.empty()) {
      out += "done";
    } else if (q != queued.end()) {
      out += QueueWord(q->second);
    } else if (!states[r].missing.empty()) {
      out += "missing ";
      AppendPrintable(&out, states[r].missing);
    } else {
      out += states[r].started ? "failed" : "not run";
    }
    out += "\n";
  }
  std::fputs(out.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) Error("standard output write error.");
  return 0;
}

// One array task: range SLURM_ARRAY_TASK_ID with the recorded settings, its lines
// into the record when quelmo ends well. quelmo's own message (on standard error,
// the task's log) is the task's; its status is the task's.
int Task(const std::string& output_dir) {
  const JobRecord record = ReadRecord(output_dir);
  const std::string dir = RecordDir(output_dir);
  const char* id_text = std::getenv("SLURM_ARRAY_TASK_ID");
  int id = -1;
  if (!id_text || !ParseArrayIds(id_text) || !ReadIntPrefix(id_text, &id) || id < 0 ||
      id >= static_cast<int>(record.ranges.size()) || std::to_string(id) != id_text)
    Error("SLURM_ARRAY_TASK_ID : no such range.");
  for (const RecordedSetting& s : record.settings) {
    if (s.value ? setenv(s.name.c_str(), s.value->c_str(), 1) != 0 : unsetenv(s.name.c_str()) != 0)
      Error("memory allocation error.");
  }
  // Processors: the task's own allocation when nothing else is said (a node without
  // CPU binding shows every processor to the task).
  if (!std::getenv("QUELMO_CORES"))
    if (const char* cpus = std::getenv("SLURM_CPUS_PER_TASK")) setenv("QUELMO_CORES", cpus, 1);

  // Marked as begun, so that status tells a task that failed from one never run.
  const int started = open(StartedFile(dir, id).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (started < 0) NameError(StartedFile(dir, id), " : file not stored.");
  close(started);

  std::vector<std::string> argv{record.program};
  const std::vector<std::string> words = RangeWords(record, id);
  argv.insert(argv.end(), words.begin(), words.end());
  const std::string part = dir + "/done/." + std::to_string(id) + "." + std::to_string(getpid()) + ".part";
  const std::optional<int> status = RunChildToFile(argv, part);
  if (!status) {
    unlink(part.c_str());
    NameError(record.program, " : program not started.");
  }
  if (*status != 0) {
    unlink(part.c_str());
    return *status;
  }
  // The slice files as written, so that check finds one deleted or cut short.
  std::string sizes;
  const SliceRange& range = record.ranges[id];
  for (int slice = range.first; slice <= range.last; ++slice) {
    char name[kNameSize];
    if (!SliceFileName(OutputDir(record), DigitCount(record.nslices), slice, name, sizeof name))
      Error("too long output directory name.");
    const std::optional<long long> size = FileSize(name);
    sizes += std::string(name) + "\t" + (size ? std::to_string(*size) : std::string("-")) + "\n";
  }
  const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced || !StoreFile(SizesFile(dir, id), sizes) || rename(part.c_str(), LinesFile(dir, id).c_str()) != 0) {
    unlink(part.c_str());
    NameError(LinesFile(dir, id), " : file not stored.");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Error(kSlurmUsage);
  const std::string command = argv[1];
  if (command == "submit") return Submit(argc, argv);
  if (argc != 3) Error(kSlurmUsage);
  if (command == "check") return Check(argv[2]);
  if (command == "status") return Status(argv[2]);
  if (command == "task") return Task(argv[2]);
  Error(kSlurmUsage);
}

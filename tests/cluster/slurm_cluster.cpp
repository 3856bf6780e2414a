// Starting and stopping the test cluster's daemons.
#include "tests/cluster/slurm_cluster.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Unavailable requires that each of these absolute paths can be executed.
const char* const kDaemons[] = {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd"};
const char* const kCommands[] = {"/usr/bin/sbatch", "/usr/bin/squeue", "/usr/bin/sinfo", "/usr/bin/scancel"};

// A TCP port nobody listens on now (the kernel's choice).
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Falls back to "root" when the uid has no passwd entry.
std::string UserName() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Keeps only the last `bytes` characters, or the whole text when it is shorter.
std::string Tail(const std::string& path, std::size_t bytes) {
  const std::string text = ReadWholeFile(path);
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// Polls every 20 ms without blocking. It returns true once the child is reaped or waitpid fails
// (for example for a process that is not a child), and false when `limit` runs out first.
bool WaitPid(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || r < 0) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ProcText(pid_t pid, const char* what) {
  return ReadWholeFile("/proc/" + std::to_string(pid) + "/" + what);
}

// Returns 0 when no ')' is found in the text.
pid_t ParentOf(pid_t pid) {
  // /proc/PID/stat: "pid (comm) state ppid ..."; comm may hold spaces, so after the last ')'.
  const std::string stat = ProcText(pid, "stat");
  const std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close_paren + 1));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

// Scans the numeric entries of /proc, skipping this process. Each environ is split on NUL, and a
// process matches only when every given text equals one of its variables in full. Entries such as
// "self" parse to 0 and are skipped.
std::vector<pid_t> ProcessesWithEnvironment(const std::vector<std::string>& texts) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (const dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    const std::string environ = ProcText(pid, "environ");
    std::vector<std::string> vars;
    std::istringstream in(environ);
    for (std::string v; std::getline(in, v, '\0');) vars.push_back(v);
    if (std::all_of(texts.begin(), texts.end(), [&](const std::string& t) {
          return std::find(vars.begin(), vars.end(), t) != vars.end();
        }))
      pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// Returns the first missing program with a package hint, or the reason to skip when not root.
// nullopt means a cluster can be started.
std::optional<std::string> SlurmCluster::Unavailable() {
  for (const char* program : kDaemons)
    if (access(program, X_OK) != 0)
      return std::string(program) + " is not installed (Debian: slurmctld slurmd slurm-client munge)";
  for (const char* program : kCommands)
    if (access(program, X_OK) != 0)
      return std::string(program) + " is not installed (Debian: slurm-client)";
  if (getuid() != 0) return "the test cluster's slurmd runs jobs as root, and this is not root";
  return std::nullopt;
}

// The steps run in a fixed order: folders, munge key, slurm.conf, munged, a wait of up to 10 s for
// its socket, slurmctld, the two slurmd, then up to 30 s of sinfo polling. ok_ becomes true only
// when both nodes report idle, and start_seconds_ records the time taken.
SlurmCluster::SlurmCluster(const std::string& dir) : dir_(dir) {
  const auto begin = Clock::now();
  // The folders: the key's not readable by others, the socket's searchable by all.
  chmod(dir.c_str(), 0755);
  // Every folder is created 0755 first, then etc is narrowed to 0700 because it holds the key.
  for (const char* sub : {"etc", "munge", "log", "state", "spool"}) mkdir((dir + "/" + sub).c_str(), 0755);
  chmod((dir + "/etc").c_str(), 0700);
  const std::string key = dir + "/etc/munge.key";
  {
    // The munge key is 1024 bytes from /dev/urandom, made read-only for the owner.
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string bytes(1024, '\0');
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    WriteFile(key, bytes);
    chmod(key.c_str(), 0400);
  }
  munge_socket_ = dir + "/munge/socket";
  conf_ = dir + "/etc/slurm.conf";
  const std::string user = UserName();
  std::ostringstream conf;
  // FreePort is called four times, for the controller, for slurmd, and for each node's own Port.
  conf << "ClusterName=quelmotest\n"
       << "SlurmctldHost=localhost\n"
       << "SlurmctldPort=" << FreePort() << "\n"
       << "SlurmdPort=" << FreePort() << "\n"
       << "SlurmUser=" << user << "\nSlurmdUser=" << user << "\n"
       << "AuthType=auth/munge\nCredType=cred/munge\n"
       // A requeued task waits for the credential of its first start to expire.
       << "AuthInfo=socket=" << munge_socket_ << ",cred_expire=5\n"
       << "StateSaveLocation=" << dir << "/state\n"
       << "SlurmdSpoolDir=" << dir << "/spool/%n\n"
       << "SlurmctldPidFile=" << dir << "/state/slurmctld.pid\n"
       << "SlurmdPidFile=" << dir << "/spool/%n.pid\n"
       << "SlurmctldLogFile=" << dir << "/log/slurmctld.log\n"
       << "SlurmdLogFile=" << dir << "/log/%n.log\n"
       // Two slurmd on one host: no CPU binding (it would put every task on CPU 0),
       // processes tracked by parentage.
       << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
       << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
       << "SchedulerType=sched/backfill\nSchedulerParameters=batch_sched_delay=0,sched_interval=1,bf_interval=1\n"
       << "AccountingStorageType=accounting_storage/none\nJobAcctGatherType=jobacct_gather/none\n"
       << "JobCompType=jobcomp/filetxt\nJobCompLoc=" << dir << "/log/jobcomp.txt\n"
       << "MpiDefault=none\nReturnToService=2\nSlurmdTimeout=3\nMessageTimeout=2\nMinJobAge=2\nKillWait=2\nInactiveLimit=0\n"
       << "NodeName=n1 NodeHostname=localhost NodeAddr=127.0.0.1 Port=" << FreePort()
       << " CPUs=1 RealMemory=1000 State=UNKNOWN\n"
       << "NodeName=n2 NodeHostname=localhost NodeAddr=127.0.0.1 Port=" << FreePort()
       << " CPUs=1 RealMemory=1000 State=UNKNOWN\n"
       << "PartitionName=q Nodes=n1,n2 Default=YES MaxTime=INFINITE State=UP\n";
  WriteFile(conf_, conf.str());

  daemons_["munged"] = Start({"/usr/sbin/munged", "-F", "--key-file=" + key, "--socket=" + munge_socket_,
                              "--pid-file=" + dir + "/munge/munged.pid", "--seed-file=" + dir + "/etc/munge.seed"},
                             dir + "/log/munged.out");
  // If munged's socket never appears, the constructor returns with ok_ still false and only munged
  // started.
  for (auto end = Clock::now() + std::chrono::seconds(10); access(munge_socket_.c_str(), F_OK) != 0;) {
    if (Clock::now() > end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  daemons_["slurmctld"] = Start({"/usr/sbin/slurmctld", "-D", "-i", "-f", conf_}, dir + "/log/slurmctld.out");
  RestartNode("n1");
  RestartNode("n2");
  // Up when both nodes are idle.
  for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
    const RunResult r = RunProgram("/usr/bin/sinfo", {"--noheader", "--Node", "--format=%t"}, Options());
    // Exactly two "idle" lines means both n1 and n2 have registered and are free.
    if (r.status == 0 && r.out == "idle\nidle\n") {
      ok_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  start_seconds_ = std::chrono::duration<double>(Clock::now() - begin).count();
}

SlurmCluster::~SlurmCluster() { Stop(); }

RunOptions SlurmCluster::Options() const {
  RunOptions o;
  o.env = Env();
  return o;
}

// SLURM_CONF points the client commands at this cluster's configuration, and PATH is fixed to the
// system folders.
std::map<std::string, std::optional<std::string>> SlurmCluster::Env() const {
  return {{"SLURM_CONF", conf_}, {"PATH", "/usr/bin:/bin"}};
}

// The arguments are copied so that argv points into strings that live until execv. The child is
// set to be killed if the test process dies. It exits at once if its parent already changed before
// prctl took effect. It gets its own process group, reads stdin from /dev/null, and appends stdout
// and stderr to `log`. It exits 127 if execv fails. The parent returns the pid without waiting.
pid_t SlurmCluster::Start(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string conf = "SLURM_CONF=" + conf_;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Killed with the test process, should that die before stopping the cluster.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    setpgid(0, 0);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // putenv keeps the pointer itself, and `conf` stays alive in the child until execv replaces
    // the process.
    putenv(const_cast<char*>(conf.c_str()));
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// slurmd runs in the foreground under the given node name, replacing any pid already stored for
// that node.
void SlurmCluster::RestartNode(const std::string& node) {
  daemons_[node] = Start({"/usr/sbin/slurmd", "-D", "-N", node, "-f", conf_}, dir_ + "/log/" + node + ".out");
}

// The node's slurmd is killed and reaped for up to 5 s, then its entry is removed. Tasks are found
// by this cluster's SLURM_CONF plus the node name. Each task's slurmstepd parent is killed before
// the task so it cannot report or restart it, and parent > 1 keeps init out.
void SlurmCluster::KillNode(const std::string& node) {
  if (const auto it = daemons_.find(node); it != daemons_.end()) {
    kill(it->second, SIGKILL);
    WaitPid(it->second, std::chrono::seconds(5));
    daemons_.erase(it);
  }
  // The node's tasks carry its name; the job steps that run them are their parents.
  for (pid_t pid : ProcessesWithEnvironment({"SLURM_CONF=" + conf_, "SLURMD_NODENAME=" + node})) {
    const pid_t parent = ParentOf(pid);
    if (parent > 1 && ProcText(parent, "comm").rfind("slurmstepd", 0) == 0) kill(parent, SIGKILL);
    kill(pid, SIGKILL);
  }
}

// squeue is polled every 100 ms, and a successful call with no output means no job is left.
bool SlurmCluster::WaitForEmptyQueue(std::chrono::seconds limit) const {
  for (auto end = Clock::now() + limit; Clock::now() < end;) {
    const RunResult r = RunProgram("/usr/bin/squeue", {"--noheader"}, Options());
    if (r.status == 0 && r.out.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Joins the last 1500 bytes of each log under a "---" header line.
std::string SlurmCluster::Log() const {
  std::string text;
  for (const char* name : {"munged.out", "slurmctld.log", "n1.log", "n2.log", "jobcomp.txt"})
    text += std::string("--- ") + name + "\n" + Tail(dir_ + "/log/" + name, 1500) + "\n";
  return text;
}

// If the controller was started, all of this user's jobs are cancelled first, with up to 10 s
// allowed for the queue to empty. Each daemon gets SIGTERM, then SIGKILL if it has not exited
// within 5 s. Clearing the map makes a later Stop, such as the destructor's, skip the daemons.
void SlurmCluster::Stop() {
  if (daemons_.count("slurmctld")) {
    RunProgram("/usr/bin/scancel", {"--user=" + UserName()}, Options());
    WaitForEmptyQueue(std::chrono::seconds(10));
  }
  // The nodes first, then the controller, munge last.
  for (const char* name : {"n1", "n2", "slurmctld", "munged"}) {
    const auto it = daemons_.find(name);
    if (it == daemons_.end()) continue;
    kill(it->second, SIGTERM);
    if (!WaitPid(it->second, std::chrono::seconds(5))) {
      kill(it->second, SIGKILL);
      WaitPid(it->second, std::chrono::seconds(5));
    }
  }
  daemons_.clear();
  // Job steps and tasks that outlived their node.
  for (pid_t pid : ProcessesWithEnvironment({"SLURM_CONF=" + conf_})) kill(pid, SIGKILL);
}

// Running a built program for the benchmarks (see program_run.h).
#include "bench/program_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/least_budget.h"
#include "tests/support/program_env.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the program with the environment changes, standard output to a file; the
// wait status in *status.
RunFigures RunOnce(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& out_file, int* status) {
  // Flushed before the fork so that output still buffered in this process is not written a second
  // time when the child replaces its stdout.
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // In the child: the overrides in env are set after ClearProgramVariables, so they win over
    // anything it leaves in place.
    ClearProgramVariables();
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // _exit rather than exit, so the child does not run the parent's exit handlers; 127 reads as a
    // failure to Succeeded.
    if (!std::freopen(out_file.c_str(), "w", stdout)) _exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  rusage usage{};
  // wait4 also fills the child's resource use. The figures returned are wall seconds from before
  // the fork, the peak resident size and user plus system CPU seconds.
  wait4(pid, status, 0, &usage);
  const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss,
          secs(usage.ru_utime) + secs(usage.ru_stime)};
}

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

RunFigures Run(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& out_file) {
  int status = 0;
  const RunFigures f = RunOnce(program, args, env, out_file, &status);
  // A failed run ends the whole bench with status 1; the number printed is the raw wait status,
  // not the exit code.
  if (!Succeeded(status)) {
    std::fprintf(stderr, "%s failed (status %d)\n", program.c_str(), status);
    std::exit(1);
  }
  return f;
}

std::uint64_t LeastMemoryBudget(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, const std::string& out_file) {
  // Each trial reruns the program with QUELMO_MEMORY set to the candidate budget and passes only
  // on exit status 0; the search runs between 2^20 and 2^40.
  return LeastBudget(
      [&](std::uint64_t budget) {
        std::map<std::string, std::string> with = env;
        with["QUELMO_MEMORY"] = std::to_string(budget);
        int status = 0;
        RunOnce(program, args, with, out_file, &status);
        return Succeeded(status);
      },
      1u << 20, 1ull << 40, 1u << 20);
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::vector<std::string> names;
  // Names come from a only; b must hold as many entries, and a name missing from b makes its fopen
  // fail, so same starts false.
  for (const auto& e : fs::directory_iterator(a)) names.push_back(e.path().filename().string());
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(b)) (void)e, ++count;
  if (count != names.size()) return false;
  for (const std::string& name : names) {
    std::FILE* fa = std::fopen((a + "/" + name).c_str(), "rb");
    std::FILE* fb = std::fopen((b + "/" + name).c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    // Both files are read block by block; a length mismatch shows as differing counts, and two
    // empty reads together end the loop as equal.
    while (same) {
      const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
      const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
      same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
      if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    if (!same) return false;
  }
  return true;
}

bool ParseBenchFlags(int argc, char** argv, const char* count_flag, BenchFlags* flags) {
  bool known = true;
  // Flags are taken as name-value pairs; an unknown name makes the result false, but later pairs
  // are still applied.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--width") flags->width = std::atoi(argv[i + 1]);
    else if (flag == "--height") flags->height = std::atoi(argv[i + 1]);
    else if (flag == "--views") flags->views = std::atoi(argv[i + 1]);
    else if (flag == "--program") flags->program = argv[i + 1];
    else if (flag == count_flag) flags->count = std::atoi(argv[i + 1]);
    else known = false;
  }
  return known;
}

std::string ScratchFolder(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps concurrent runs apart; the folder is only named here, not created.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/quelmo-" + name + "-" + std::to_string(getpid());
}

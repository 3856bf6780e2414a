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

#include "tests/support/program_env.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the program with the environment changes, standard output to a file.
RunFigures Run(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& out_file) {
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    ClearProgramVariables();
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!std::freopen(out_file.c_str(), "w", stdout)) _exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  RunFigures f{std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss, secs(usage.ru_utime) + secs(usage.ru_stime)};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", program.c_str(), status);
    std::exit(1);
  }
  return f;
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(a)) names.push_back(e.path().filename().string());
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(b)) (void)e, ++count;
  if (count != names.size()) return false;
  for (const std::string& name : names) {
    std::FILE* fa = std::fopen((a + "/" + name).c_str(), "rb");
    std::FILE* fb = std::fopen((b + "/" + name).c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16), bb(1 << 16);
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


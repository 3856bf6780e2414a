// Running a built program as a benchmark's user does: its time, peak memory and
// processor time, and comparing the slice folders two runs wrote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RunFigures {
  double seconds = 0;
  long peak_kib = 0;  // peak resident memory of the program
  double cpu = 0;     // processor seconds, user and system, of all its threads
};

// Runs the program with the environment changes (every variable the programs read
// unset first), standard output to out_file; a failed run ends the benchmark.
RunFigures Run(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& out_file);

// The least QUELMO_MEMORY, to a MiB, with which the run goes through (the budget
// bounds the whole process, whose own size a benchmark cannot write down).
std::uint64_t LeastMemoryBudget(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env, const std::string& out_file);

// Whether folders a and b hold the same files with the same bytes.
bool SameFiles(const std::string& a, const std::string& b);

// The scan a program benchmark writes and the program it runs: --width, --height,
// --views and --program, and one count of the benchmark's own (count_flag, e.g.
// "--rounds"), each flag followed by its value. Every pair is read; returns false
// when a flag was not known (passed over).
struct BenchFlags {
  int width = 0, height = 0, views = 0;
  std::string program = "quelmo";
  int count = 0;
};
bool ParseBenchFlags(int argc, char** argv, const char* count_flag, BenchFlags* flags);

// A scratch folder's name for the benchmark `name`: $TMPDIR (or /tmp)/quelmo-name-PID.
std::string ScratchFolder(const char* name);

// Running a built program as a benchmark's user does: its time, peak memory and
// processor time, and comparing the slice folders two runs wrote.
#pragma once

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

// Whether folders a and b hold the same files with the same bytes.
bool SameFiles(const std::string& a, const std::string& b);

// One whole run of quelmo or quelmo_ii as a user starts it, and what it left: the
// words are the acquisition directory, the words between, and the output
// directory, which is emptied first.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;  // output file name -> bytes
};

inline Outcome RunReconstruction(const std::string& program, const std::string& dir,
                                 const std::vector<std::string>& middle, const std::string& out,
                                 const RunOptions& options) {
  namespace fs = std::filesystem;
  fs::remove_all(out);
  fs::create_directory(out);
  std::vector<std::string> args{dir};
  args.insert(args.end(), middle.begin(), middle.end());
  args.push_back(out);
  Outcome o{RunProgram(ProgramPath(program), args, options), {}};
  for (const auto& e : fs::directory_iterator(out))
    o.files[e.path().filename().string()] = ReadWholeFile(e.path().string());
  return o;
}

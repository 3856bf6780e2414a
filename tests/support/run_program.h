// Runs a built program as a user would: arguments, environment changes, optional
// standard input; captures standard output, standard error and the exit status.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

struct RunResult {
  int status = -1;        // exit status, or -1 when the program did not exit normally
  int signal = 0;         // terminating signal, if any
  std::string out, err;
};

struct RunOptions {
  // Variables to set ("" is an empty value); a std::nullopt value unsets the variable.
  // Every variable the programs read (tests/support/program_env.h) starts unset.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> stdin_text;  // none: standard input is /dev/null
  std::string stdout_path;                // non-empty: standard output goes to this file
  bool stdout_closed = false;             // the program starts with descriptor 1 closed
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE for the child
  // Sends stop_signal once standard output holds stop_after_lines lines (0: from
  // the start) and stop_delay more has passed.
  int stop_signal = 0;
  int stop_after_lines = 0;
  std::chrono::microseconds stop_delay{0};
  // A program still running after this long is killed (SIGKILL): a hang fails the
  // test instead of stopping the suite.
  std::chrono::milliseconds time_limit{60000};
};

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Path of a built program (next to the test binaries' build tree), set by CMake.
std::string ProgramPath(const std::string& name);

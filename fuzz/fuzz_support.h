// Shared by the fuzz targets. In the fuzz build a failure does not end the
// process: the reporters' one line is thrown as a Failure, caught by the target,
// and checked to be what a user would see (one line, no control characters, a
// full stop at the end). The input module owns everything through RAII, so the
// unwinding leaks nothing.
#pragma once

#include <string>
#include <string_view>

struct Failure {
  std::string line;
};

// Aborts (a finding) unless line is one printable message line.
void CheckFailureLine(const std::string& line);

// A folder of this process's own, created on first use and removed at exit.
const std::string& ScratchDir();
// Removes everything inside dir, leaving dir itself.
void EmptyFolder(const std::string& dir);
// Writes bytes to path (created or truncated); aborts when it cannot.
void WriteFile(const std::string& path, std::string_view bytes);
// Scans the acquisition folder dir and reads every view, as a run does: either
// that succeeds or it ends with one message line, which is checked.
void ScanAndReadEveryView(const std::string& dir);

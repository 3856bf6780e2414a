// The fuzz build's failure path, the check of a failure's line, and scratch folders:
// what every target shares, HiPic or HDF5.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "fuzz/fuzz_support.h"

// Failures become a thrown Failure holding the line, which the targets catch instead of the
// process ending; Error goes the same way.
void FailLine(std::string_view line) { throw Failure{std::string(line)}; }
void Error(const char* msg) { FailLine(msg); }

void CheckFailureLine(const std::string& line) {
  // A line passes only when it is non-empty, ends in a full stop and holds no control byte other
  // than tab, so "done.\n" fails on its newline.
  bool ok = !line.empty() && line.back() == '.';
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "not one printable message line: \"%s\"\n", line.c_str());
    std::abort();
  }
}

namespace {
std::string scratch;
void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}
}  // namespace

const std::string& ScratchDir() {
  // The folder is created once per process: mkdtemp fills in the XXXXXX, and the removal at exit
  // is registered only that once.
  if (scratch.empty()) {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quelmo-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    scratch = pattern;
    std::atexit(RemoveScratch);
  }
  return scratch;
}

void EmptyFolder(const std::string& dir) {
  std::error_code ec;
  // Errors are collected in ec and ignored, and dir itself is kept.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write aborts, which counts as a finding.
  if (!out) std::abort();
}

// The fuzz build's failure path and scratch folders.
#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "input/rhp.h"
#include "settings/environment.h"

void FailLine(std::string_view line) { throw Failure{std::string(line)}; }
void Error(const char* msg) { FailLine(msg); }

void CheckFailureLine(const std::string& line) {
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
  if (scratch.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quelmo-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    scratch = pattern;
    std::atexit(RemoveScratch);
  }
  return scratch;
}

void EmptyFolder(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

void ScanAndReadEveryView(const std::string& dir) {
  try {
    HiPicScan scan;
    // The targets set the reader's variables as a program's user would.
    const Environment env = ReadEnvironment();
    InitReadHiPic(dir.c_str(), ReaderSettings{env.rhp_o, env.rhp_d, env.rhp_q}, &scan);
    for (int j = 0; j < scan.nviews; ++j) ReadHiPic(&scan, j);
    TermReadHiPic(&scan);
  } catch (const Failure& f) {
    CheckFailureLine(f.line);
  }
}

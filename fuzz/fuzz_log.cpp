// The log reader. Each input is the log of a fixed, valid folder; the scan must
// either succeed (and then every view normalises) or end with one message line.
// The line parser is also checked against the C library's reading of the same
// line with "%d %lf %lf %d%n", which it must match field for field.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_inputs.h"
#include "fuzz/fuzz_support.h"
#include "input/rhp_internal.h"

namespace {

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The first line as the reader's buffer of 2048 bytes receives it.
void CompareWithTheCLibrary(const char* data, std::size_t size) {
  std::string line(data, std::min<std::size_t>(size, 2047));
  const std::size_t newline = line.find('\n');
  if (newline != std::string::npos) line.resize(newline + 1);
  line.resize(std::strlen(line.c_str()));  // a zero byte ends the text
  rhp::ParsedLogLine parsed;
  const bool ours = rhp::ParseLogLine(line.c_str(), &parsed);
  int seq = 0, kind = 0, end = 0;
  double time = 0, key = 0;
  const int fields = std::sscanf(line.c_str(), "%d %lf %lf %d%n", &seq, &time, &key, &kind, &end);
  Expect(ours == (fields == 4), "number of fields");
  if (!ours || !parsed.seq_fits || !parsed.kind_fits) return;  // %d overflow is undefined
  Expect(parsed.seq == seq && parsed.kind == kind, "integers");
  Expect(SameDouble(parsed.time, time) && SameDouble(parsed.key, key), "numbers");
  Expect(parsed.length == static_cast<std::size_t>(end), "end of the fourth field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  CompareWithTheCLibrary(text, size);

  static const std::string dir = [] {
    const std::string d = ScratchDir() + "/acq";
    std::filesystem::create_directory(d);
    acq::Acquisition a = fuzz_inputs::LogFolder();
    a.log_name = "";
    acq::WriteAcquisition(d, a);
    return d;
  }();
  WriteFile(dir + "/output.log", std::string_view(text, size));
  unsetenv("RHP_O");
  unsetenv("RHP_D");
  unsetenv("RHP_Q");
  ScanAndReadEveryView(dir);
  return 0;
}

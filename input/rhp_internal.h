// Pieces of the projection input that its two halves (scan and view) and the tests
// share; not part of the module's interface.
#pragma once

#include <cstddef>
#include <string_view>

#include "input/rhp.h"

namespace rhp {

// Name comparison: A-Z compared as a-z, everything else equal, same length.
bool SameName(std::string_view name, std::string_view wanted);

// Sequence number of an image file with the given prefix letter, or -1 when the
// name is not one (too short, wrong letter or suffix, no number, negative, or a
// number that does not fit an int).
int ImageNumber(std::string_view name, char letter);

// Reads one "%lf" field at p (white space first); the position after it, or
// nullptr when there is no number.
const char* ScanDouble(const char* p, double* value);

struct ParsedLogLine {
  long long seq = 0;
  bool seq_fits = false;
  double time = 0, key = 0;
  long long kind = 0;
  bool kind_fits = false;
  std::size_t length = 0;  // where the fourth field ends
};

// Reads "seq time key kind" as the format "%d %lf %lf %d%n" would; false when the
// line does not yield all four fields.
bool ParseLogLine(const char* line, ParsedLogLine* out);

// Sort order of log entries: views, then I0 images, then empty slots; views by key,
// I0 images by time.
int Compare(const LogEntry& a, const LogEntry& b);

// The file of a sequence number the log refers to.
const HiPicName& NameOf(const HiPicScan& scan, int seq);

}  // namespace rhp

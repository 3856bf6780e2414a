// QUELMO_CORES, checked once at set-up.
#include "settings/core_count.h"

#include <algorithm>
#include <cctype>

#include "common/error.h"
#include "common/processor_count.h"

int ParseCoreCount(const char* text) {
  // Empty text gives 0, which CheckCoreCount turns into its error.
  if (*text == '\0') return 0;
  int value = 0;
  for (const char* p = text; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so value never exceeds kMaxCores and the multiply cannot overflow;
    // "1025" stops at its fourth digit.
    if (value > kMaxCores) return 0;
  }
  return value;
}

int CheckCoreCount(const char* text) {
  if (!text) return std::min(UsableProcessors(), kMaxCores);
  const int cores = ParseCoreCount(text);
  if (cores < 1) Error("bad number of QUELMO_CORES.");
  return cores;
}

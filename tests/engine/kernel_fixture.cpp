/*
 * Builds kernel-test inputs: random quantised rows, their (value, slope) tables padded with zero
 * at both ends, chord starts whose every coordinate stays on the table, and a bitwise float
 * comparison.
 */
#include "tests/engine/kernel_fixture.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

std::vector<std::int32_t> RandomQuantised(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> value(-1024, 1024);
  std::vector<std::int32_t> a(n);
  for (int j = 0; j < n; ++j) a[j] = value(rng);
  return a;
}

std::vector<Entry> ReferenceTable(const std::vector<std::int32_t>& a) {
  const int n = static_cast<int>(a.size());
  std::vector<Entry> table(n + 2);
  // Entry e + 1 holds a[e] and the slope to a[e + 1]; for a = {5, 7}: {0,5}, {5,2}, {7,-7}, {0,0}.
  for (int e = -1; e <= n; ++e) {
    const std::int32_t here = e >= 0 && e < n ? a[e] : 0, next = e + 1 < n ? a[e + 1] : 0;
    table[e + 1] = Entry{here, next - here};
  }
  return table;
}

ChordStart RandomChordStart(std::mt19937& rng, int n, int count, int end) {
  const std::int64_t ymax = (static_cast<std::int64_t>(n) + 2) * (1 << 18) - 1;
  // Caps the step so count - 1 steps never span more than ymax.
  const std::int64_t smax = count > 1 ? std::min<std::int64_t>(1 << 18, ymax / (count - 1)) : 1 << 18;
  std::int64_t step = std::uniform_int_distribution<std::int64_t>(-smax, smax)(rng);
  if (end == 1) step = std::abs(step);
  if (end == 2) step = -std::abs(step);
  // A whole-channel step could leave the table when smax is below 2^18, so the step is 0 then.
  if (end == 3) step = smax < (1 << 18) ? 0 : std::uniform_int_distribution<int>(-1, 1)(rng) * (1 << 18);
  const std::int64_t span = static_cast<std::int64_t>(std::max(count - 1, 0)) * step;
  // Keeps both y and y + span within 0 .. ymax.
  const std::int64_t lo = std::max<std::int64_t>(0, -span), hi = std::min(ymax, ymax - span);
  const std::int64_t y = end == 1 ? 0 : end == 2 ? ymax : std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  return ChordStart{y, static_cast<std::int32_t>(step)};
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // Bit patterns, not ==: NaNs match, +0 and -0 differ, unequal lengths fail.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](float x, float y) {
    return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
  });
}

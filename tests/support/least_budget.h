// The least QUELMO_MEMORY a run takes: the budget bounds the whole process, whose own
// size (program, libraries, a sanitizer's shadow) no test can write down, so a test
// that wants a run held to its tightest finds the least budget with which the run
// goes through, and works from there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The least budget in low..high, to `step` bytes, with which runs(budget) succeeds
// (runs fails for any budget below it); high when none below does.
inline std::uint64_t LeastBudget(const std::function<bool(std::uint64_t)>& runs, std::uint64_t low = 1u << 20,
                                 std::uint64_t high = 1ull << 28, std::uint64_t step = 8192) {
  while (high - low > step) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (runs(mid)) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return high;
}

// A tight budget that any run of the same kind (the same settings, or fewer cores)
// takes: the least and a margin for what differs from run to run in the process's own
// pages. The large blocks ask for huge pages (common/huge_pages.h), which the system
// grants or not as its memory is at that moment: a run's resident size moves in steps
// of 2 MiB between two runs of the same program on a busy machine.
inline constexpr std::uint64_t kRunToRunMargin = 4u << 20;
inline std::string TightBudget(std::uint64_t least) { return std::to_string(least + kRunToRunMargin); }

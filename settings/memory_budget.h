// The memory budget of a run: how many bytes it may hold for projection data and
// for the slices it keeps in flight beyond the first. QUELMO_MEMORY sets it; by
// default it is three quarters of what the machine (and the process's own limits)
// leave available when the run starts, after the buffers every run needs anyway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// No limit: the run holds the whole requested range at once, as far as memory goes.
inline constexpr std::uint64_t kNoMemoryLimit = UINT64_MAX;

// A QUELMO_MEMORY value: decimal digits with an optional K, M or G suffix (powers of
// 1024, either letter case). Nothing for an empty text, anything else after the
// digits, zero, or a value beyond 64 bits.
std::optional<std::uint64_t> ParseMemorySize(const char* text);

// The bytes an acquisition's run may count on, from the sources that may be known:
// the kernel's MemAvailable, and the room left under the process's address-space
// limit and under its control group's memory limit. Nothing when none is known.
struct AvailableMemory {
  std::optional<std::uint64_t> mem_available;     // /proc/meminfo MemAvailable
  std::optional<std::uint64_t> address_space_left;  // RLIMIT_AS less the current VmSize
  std::optional<std::uint64_t> cgroup_left;        // memory.max less memory.current
};
AvailableMemory ReadAvailableMemory();

// Reads "MemAvailable: <n> kB" (or the same line of another field name) from the
// text of a /proc/meminfo-like file, in bytes.
std::optional<std::uint64_t> MeminfoField(const std::string& text, const char* field);

// 3/4 of the smallest known available amount less fixed_bytes (the engine's and the
// first slice's buffers, which every run needs whatever its budget); 0 when fixed_bytes
// takes it all; kNoMemoryLimit when nothing is known.
std::uint64_t DefaultMemoryBudget(const AvailableMemory& available, std::uint64_t fixed_bytes);

// The QUELMO_MEMORY value when set (RunSettings::memory), else the default for the
// machine as it is now.
std::uint64_t MemoryBudget(const std::optional<std::uint64_t>& setting, std::uint64_t fixed_bytes);

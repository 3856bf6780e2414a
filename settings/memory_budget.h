// The memory budget of a run: the most bytes the whole process may hold resident
// (program, scan, engine tables, every workspace and the slices in flight, the rows
// kept, the reading threads' pixels, ring removal's scratch). QUELMO_MEMORY sets it;
// by default it is what the process holds now plus three quarters of the room the
// machine and the process's limits leave it when the run starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// No limit: the run holds the whole requested range at once, as far as memory goes.
inline constexpr std::uint64_t kNoMemoryLimit = UINT64_MAX;

// A QUELMO_MEMORY value: decimal digits with an optional K, M or G suffix (powers of
// 1024, either letter case). Nothing for an empty text, anything else after the
// digits, zero, or a value beyond 64 bits.
std::optional<std::uint64_t> ParseMemorySize(const char* text);

// The room the process may still grow by, from each source that may be known.
struct AvailableMemory {
  std::optional<std::uint64_t> mem_available;       // /proc/meminfo MemAvailable
  std::optional<std::uint64_t> address_space_left;  // RLIMIT_AS less the current VmSize
  std::optional<std::uint64_t> cgroup_left;         // the least room under a control group's limit
  std::optional<std::uint64_t> job_left;            // the SLURM job's memory less what is resident
};

// Reads "MemAvailable: <n> kB" (or the same line of another field name) from the
// text of a /proc/meminfo-like file, in bytes.
std::optional<std::uint64_t> MeminfoField(const std::string& text, const char* field);

// The least room under the memory limits of the control groups from this process's
// up to the root, in the hierarchies mounted under `root`: v2 memory.max less
// memory.current, v1 (root/memory) memory.limit_in_bytes less memory.usage_in_bytes
// ("max" and v1's near-2^63 value are no limit). `self` is the text of
// /proc/self/cgroup. Nothing when no group on the way sets a limit.
std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& root, std::string_view self);

// A SLURM job's memory on this node in bytes, from the variables SLURM sets (MB):
// SLURM_MEM_PER_NODE, else SLURM_MEM_PER_CPU times SLURM_CPUS_ON_NODE (1 when
// unset). Nothing outside a job or for values that are not whole numbers.
std::optional<std::uint64_t> SlurmJobMemory(const std::optional<std::string>& per_node,
                                            const std::optional<std::string>& per_cpu,
                                            const std::optional<std::string>& cpus_on_node);

// The bytes resident now (VmRSS), nothing when unknown.
std::optional<std::uint64_t> ResidentBytes();

// The sources as the machine has them now, for a process holding `resident` bytes in
// a job of job_memory bytes (nothing: not in a job). The control groups are read
// under cgroup_root for the groups self_cgroup names.
AvailableMemory ReadAvailableMemory(std::uint64_t resident, const std::optional<std::uint64_t>& job_memory,
                                    const std::string& cgroup_root = "/sys/fs/cgroup",
                                    const std::string& self_cgroup = "/proc/self/cgroup");

// resident plus 3/4 of the least known room; kNoMemoryLimit when none is known.
std::uint64_t DefaultMemoryBudget(const AvailableMemory& available, std::uint64_t resident);

// What a run may still obtain for its data: the budget (QUELMO_MEMORY's `setting`,
// else the default for a process in a job of job_memory bytes, nothing: not in a job)
// less the bytes resident now and fixed_bytes (what the run will hold whatever its
// data: workspaces, scratch, the threads' stacks); 0 when they take it all,
// kNoMemoryLimit when no limit is known.
std::uint64_t MemoryBudget(const std::optional<std::uint64_t>& setting, const std::optional<std::uint64_t>& job_memory,
                           std::uint64_t fixed_bytes);

// QUELMO_MEMORY and the default budget from what the machine has available.
#include "settings/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/control_groups.h"


std::optional<std::uint64_t> ParseMemorySize(const char* text) {
  const char* p = text;
  // A leading digit is required, so empty text, signs and spaces give nothing.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
  std::uint64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    // Each digit does value * 10 + d, and either step wrapping past 64 bits gives nothing.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(*p - '0'), &value))
      return std::nullopt;
  }
  std::uint64_t unit = 1;
  // At most one suffix letter is allowed, scaled by a power of 1024: "3G" gives 3 * 2^30 =
  // 3221225472.
  switch (*p) {
    case '\0': break;
    case 'K': case 'k': unit = 1ull << 10; ++p; break;
    case 'M': case 'm': unit = 1ull << 20; ++p; break;
    case 'G': case 'g': unit = 1ull << 30; ++p; break;
    default: return std::nullopt;
  }
  // The text must end right after the digits or the suffix, so "12kB" fails; zero fails, and so
  // does a scaled value past 64 bits.
  if (*p != '\0' || value == 0 || __builtin_mul_overflow(value, unit, &value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> MeminfoField(const std::string& text, const char* field) {
  std::istringstream lines(text);
  const std::size_t length = std::strlen(field);
  for (std::string line; std::getline(lines, line);) {
    // The name must be followed directly by ':', so a longer field name that begins with the same
    // letters is skipped.
    if (line.compare(0, length, field) != 0 || line.size() <= length || line[length] != ':') continue;
    const std::optional<std::uint64_t> kib = [&]() -> std::optional<std::uint64_t> {
      std::size_t at = length + 1;
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      std::size_t end = at;
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
      // Only digits followed by exactly " kB" up to the end of the line are accepted: "VmRSS:
      // 2048 kB" gives 2048 * 1024 = 2097152 bytes.
      if (end == at || line.compare(end, std::string::npos, " kB") != 0) return std::nullopt;
      return ParseMemorySize(line.substr(at, end - at).c_str());
    }();
    // A zero or a field past 64 bits reads as unknown.
    if (!kib || *kib > UINT64_MAX / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

namespace {

std::string WholeFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened reads as empty text, which every caller's parser treats as
  // unknown.
  return in ? text.str() : std::string();
}

// A control group file holding one number; "max", v1's page-rounded 2^63 - 1 and
// anything unreadable are no limit.
std::optional<std::uint64_t> GroupNumber(const std::string& path) {
  std::string text = WholeFile(path);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // ParseMemorySize refuses zero, but a zero limit or usage is a real value, so it is returned
  // here directly.
  if (text == "0") return 0;
  const std::optional<std::uint64_t> value =
      text.find_first_not_of("0123456789") == std::string::npos ? ParseMemorySize(text.c_str()) : std::nullopt;
  // The cut at 2^62 sits below v1's near-2^63 value, so that value counts as no limit.
  if (value && *value >= (1ull << 62)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> Least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  // Nothing means unknown, so any known value beats it.
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The least limit less use on the way up one hierarchy.
std::optional<std::uint64_t> RoomInHierarchy(const std::string& mount, const std::string& group, const char* limit,
                                             const char* usage) {
  std::optional<std::uint64_t> least;
  for (const std::string& g : GroupAndAncestors(group)) {
    const std::optional<std::uint64_t> max = GroupNumber(mount + g + "/" + limit);
    // A group with no readable limit adds nothing, but the walk goes on to its ancestors.
    if (!max) continue;
    // An unreadable usage counts as 0, so that group's whole limit is counted as room.
    const std::uint64_t used = GroupNumber(mount + g + "/" + usage).value_or(0);
    // Usage above the limit gives 0 rather than wrapping. Example: 8 GiB max with 6 GiB used
    // leaves 2 GiB, and a parent with 4 GiB max and 3.5 GiB used lowers the least room to 0.5 GiB.
    least = Least(least, *max > used ? *max - used : 0);
  }
  return least;
}

// MB as SLURM writes them ("4000", or with an M suffix), in bytes.
std::optional<std::uint64_t> Megabytes(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string digits = *text;
  // One trailing M is dropped and then appended again below, so "4000" and "4000M" both give 4000
  // * 2^20 = 4194304000 bytes.
  if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) digits.pop_back();
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const std::optional<std::uint64_t> mb = ParseMemorySize((digits + "M").c_str());
  return mb;
}

}  // namespace

std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& root, std::string_view self) {
  std::optional<std::uint64_t> least;
  for (const ControlGroup& g : ControlGroupsOf(self)) {
    // A group with an empty controller list is read under root itself with v2 file names; a v1
    // group is read under root/controllers, and only when that list names memory.
    if (g.controllers.empty())
      least = Least(least, RoomInHierarchy(root, g.path, "memory.max", "memory.current"));
    else if (NamesController(g.controllers, "memory"))
      least = Least(least, RoomInHierarchy(root + "/" + g.controllers, g.path, "memory.limit_in_bytes",
                                           "memory.usage_in_bytes"));
  }
  return least;
}

std::optional<std::uint64_t> SlurmJobMemory(const std::optional<std::string>& per_node,
                                            const std::optional<std::string>& per_cpu,
                                            const std::optional<std::string>& cpus_on_node) {
  // The per-node value wins whenever it parses; only otherwise is the per-CPU value used.
  if (const std::optional<std::uint64_t> node = Megabytes(per_node)) return node;
  const std::optional<std::uint64_t> cpu = Megabytes(per_cpu);
  if (!cpu) return std::nullopt;
  std::uint64_t cpus = 1;
  if (cpus_on_node) {
    // A CPU count that is not all digits, or is zero, makes the job's memory unknown rather than
    // taking 1 CPU. Example: 2000 MB per CPU on 4 CPUs gives 8000 * 2^20 bytes.
    const std::optional<std::uint64_t> n = cpus_on_node->find_first_not_of("0123456789") == std::string::npos
                                               ? ParseMemorySize(cpus_on_node->c_str())
                                               : std::nullopt;
    if (!n) return std::nullopt;
    cpus = *n;
  }
  std::uint64_t bytes = 0;
  // A product past 64 bits gives nothing.
  if (__builtin_mul_overflow(*cpu, cpus, &bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> ResidentBytes() { return MeminfoField(WholeFile("/proc/self/status"), "VmRSS"); }

AvailableMemory ReadAvailableMemory(std::uint64_t resident, const std::optional<std::uint64_t>& job_memory,
                                    const std::string& cgroup_root, const std::string& self_cgroup) {
  AvailableMemory a;
  a.mem_available = MeminfoField(WholeFile("/proc/meminfo"), "MemAvailable");
  rlimit limit;
  // Only a finite address-space limit counts; RLIM_INFINITY leaves this source unknown.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::optional<std::uint64_t> used = MeminfoField(WholeFile("/proc/self/status"), "VmSize");
    const std::uint64_t cap = limit.rlim_cur;
    // When VmSize is unknown, the whole limit is counted as room.
    a.address_space_left = used ? (cap > *used ? cap - *used : 0) : cap;
  }
  a.cgroup_left = CgroupMemoryLeft(cgroup_root, WholeFile(self_cgroup));
  // A resident size above the job's memory leaves 0, not a wrapped difference.
  if (job_memory) a.job_left = *job_memory > resident ? *job_memory - resident : 0;
  return a;
}

std::uint64_t DefaultMemoryBudget(const AvailableMemory& available, std::uint64_t resident) {
  std::optional<std::uint64_t> least;
  for (const std::optional<std::uint64_t>& v :
       {available.mem_available, available.address_space_left, available.cgroup_left, available.job_left})
    least = Least(least, v);
  if (!least) return kNoMemoryLimit;
  // This is three quarters, rounded down, without forming least * 3, which could overflow.
  // Example: least 10 gives 10 / 4 * 3 = 6, plus 2 * 3 / 4 = 1, so 7.
  const std::uint64_t room = *least / 4 * 3 + *least % 4 * 3 / 4;
  // The result is capped at kNoMemoryLimit - 1, so a known limit never reads as no limit.
  return room > kNoMemoryLimit - 1 - resident ? kNoMemoryLimit - 1 : resident + room;
}

std::uint64_t MemoryBudget(const std::optional<std::uint64_t>& setting, const std::optional<std::uint64_t>& job_memory,
                           std::uint64_t fixed_bytes) {
  // An unknown resident size counts as 0.
  const std::uint64_t resident = ResidentBytes().value_or(0);
  const std::uint64_t budget =
      setting ? *setting : DefaultMemoryBudget(ReadAvailableMemory(resident, job_memory), resident);
  if (budget == kNoMemoryLimit) return kNoMemoryLimit;
  const std::uint64_t held = resident + fixed_bytes;
  // Resident and fixed bytes that reach the budget leave 0.
  return budget > held ? budget - held : 0;
}

// QUELMO_MEMORY and the default budget from what the machine has available.
#include "settings/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>


std::optional<std::uint64_t> ParseMemorySize(const char* text) {
  const char* p = text;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
  std::uint64_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(*p - '0'), &value))
      return std::nullopt;
  }
  std::uint64_t unit = 1;
  switch (*p) {
    case '\0': break;
    case 'K': case 'k': unit = 1ull << 10; ++p; break;
    case 'M': case 'm': unit = 1ull << 20; ++p; break;
    case 'G': case 'g': unit = 1ull << 30; ++p; break;
    default: return std::nullopt;
  }
  if (*p != '\0' || value == 0 || __builtin_mul_overflow(value, unit, &value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> MeminfoField(const std::string& text, const char* field) {
  std::istringstream lines(text);
  const std::size_t length = std::strlen(field);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, length, field) != 0 || line.size() <= length || line[length] != ':') continue;
    const std::optional<std::uint64_t> kib = [&]() -> std::optional<std::uint64_t> {
      std::size_t at = length + 1;
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      std::size_t end = at;
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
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

std::string WholeFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// A cgroup v2 file holding one number (or "max", which is no limit).
std::optional<std::uint64_t> CgroupNumber(const std::string& path) {
  std::string text = WholeFile(path.c_str());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text == "0") return 0;
  return ParseMemorySize(text.c_str());
}

// The process's own cgroup v2 directory under /sys/fs/cgroup, from "0::/path".
std::optional<std::string> CgroupDirectory() {
  std::istringstream lines(WholeFile("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
  return std::nullopt;
}

}  // namespace

AvailableMemory ReadAvailableMemory() {
  AvailableMemory a;
  a.mem_available = MeminfoField(WholeFile("/proc/meminfo"), "MemAvailable");
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::optional<std::uint64_t> used = MeminfoField(WholeFile("/proc/self/status"), "VmSize");
    const std::uint64_t cap = limit.rlim_cur;
    a.address_space_left = used ? (cap > *used ? cap - *used : 0) : cap;
  }
  if (const std::optional<std::string> dir = CgroupDirectory()) {
    const std::optional<std::uint64_t> max = CgroupNumber(*dir + "/memory.max");
    const std::optional<std::uint64_t> current = CgroupNumber(*dir + "/memory.current");
    if (max && current) a.cgroup_left = *max > *current ? *max - *current : 0;
  }
  return a;
}

std::uint64_t DefaultMemoryBudget(const AvailableMemory& available, std::uint64_t fixed_bytes) {
  std::optional<std::uint64_t> least;
  for (const std::optional<std::uint64_t>& v :
       {available.mem_available, available.address_space_left, available.cgroup_left})
    if (v) least = least ? std::min(*least, *v) : *v;
  if (!least) return kNoMemoryLimit;
  if (*least <= fixed_bytes) return 0;
  const std::uint64_t rest = *least - fixed_bytes;
  return rest / 4 * 3 + rest % 4 * 3 / 4;
}

std::uint64_t MemoryBudget(const std::optional<std::uint64_t>& setting, std::uint64_t fixed_bytes) {
  return setting ? *setting : DefaultMemoryBudget(ReadAvailableMemory(), fixed_bytes);
}

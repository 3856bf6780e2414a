// The processors a run may use: affinity mask and control-group CPU quota.
#include "common/processor_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "common/control_groups.h"

namespace {

// Leading and trailing blanks and newlines off.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal digits only, greater than 0, below 2^62 (no quota or period comes near).
std::optional<std::uint64_t> PositiveNumber(std::string_view text) {
  // At most 18 digits keeps the value below 10^18, under 2^62, so value * 10 never overflows;
  // "-1", the v1 "no quota", fails at the '-'.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

// ceil(quota / period) processors, at least 1, bounded so that it fits an int.
std::optional<int> Processors(std::optional<std::uint64_t> quota, std::optional<std::uint64_t> period) {
  if (!quota || !period) return std::nullopt;
  // Rounds up: a quota of 150000 over a period of 100000 gives (150000 + 99999) / 100000 = 2
  // processors.
  const std::uint64_t whole = (*quota + *period - 1) / *period;
  // The upper bound of 2^20 keeps the cast to int in range.
  return static_cast<int>(std::clamp<std::uint64_t>(whole, 1, 1u << 20));
}

std::optional<std::string> FileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<int> Smaller(std::optional<int> a, std::optional<int> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<int> V2Quota(const std::string& mount, const std::string& group) {
  std::optional<int> least;
  for (const std::string& g : GroupAndAncestors(group))
    if (const auto text = FileText(mount + g + "/cpu.max")) least = Smaller(least, QuotaFromCpuMax(*text));
  return least;
}

std::optional<int> V1Quota(const std::string& mount, const std::string& group) {
  std::optional<int> least;
  for (const std::string& g : GroupAndAncestors(group)) {
    const auto quota = FileText(mount + g + "/cpu.cfs_quota_us");
    const auto period = FileText(mount + g + "/cpu.cfs_period_us");
    // Both files are needed at a level; either one missing skips that level.
    if (quota && period) least = Smaller(least, QuotaFromCfs(*quota, *period));
  }
  return least;
}

}  // namespace

std::optional<int> QuotaFromCpuMax(std::string_view text) {
  text = Trimmed(text);
  const std::size_t space = text.find(' ');
  // A text without a space, such as a lone "max", is no quota line.
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = text.substr(0, space), period = Trimmed(text.substr(space + 1));
  if (quota == "max") return std::nullopt;
  return Processors(PositiveNumber(quota), PositiveNumber(period));
}

std::optional<int> QuotaFromCfs(std::string_view quota, std::string_view period) {
  return Processors(PositiveNumber(Trimmed(quota)), PositiveNumber(Trimmed(period)));
}

// The least quota of the v2 hierarchy and of the v1 one whose controllers include
// "cpu" (also mounted on its own as "cpu").
std::optional<int> CgroupQuota(const std::string& root, std::string_view self) {
  std::optional<int> least;
  for (const ControlGroup& g : ControlGroupsOf(self)) {
    // An entry with an empty controllers field is read as v2, directly under root; one naming cpu
    // is read under root/<controllers>, and also under root/cpu when the list holds more than cpu,
    // as "cpu,cpuacct" does.
    if (g.controllers.empty()) {
      least = Smaller(least, V2Quota(root, g.path));
    } else if (NamesController(g.controllers, "cpu")) {
      least = Smaller(least, V1Quota(root + "/" + g.controllers, g.path));
      if (g.controllers != "cpu") least = Smaller(least, V1Quota(root + "/cpu", g.path));
    }
  }
  return least;
}

int AffinityProcessors() {
  // Masks grow until the kernel's fits (machines with more than 1024 processors).
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) return 1;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    // An empty mask still counts as 1.
    if (rc == 0) return std::max(count, 1);
    if (errno != EINVAL) return 1;
  }
  return 1;
}

int UsableProcessors(const std::string& cgroup_root, const std::string& self_cgroup) {
  const int affinity = AffinityProcessors();
  const auto self = FileText(self_cgroup);
  const std::optional<int> quota = self ? CgroupQuota(cgroup_root, *self) : std::nullopt;
  // When the cgroup file cannot be read or no group sets a quota, the affinity count alone
  // decides.
  return std::max(1, quota ? std::min(affinity, *quota) : affinity);
}

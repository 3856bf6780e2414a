// The processors a run may use when QUELMO_CORES does not say: those of this
// process's affinity mask, bounded by the CPU quota of its control group where one
// is set (a batch job's allocation shows in both). Read once at set-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A cgroup v2 cpu.max line: "max PERIOD" (no quota) or "QUOTA PERIOD" in
// microseconds. The quota in whole processors, rounded up (1.5 processors' worth
// of time keeps two threads busy part of the time), or nothing when there is none
// or the text is not two such numbers.
std::optional<int> QuotaFromCpuMax(std::string_view text);

// The cgroup v1 pair cpu.cfs_quota_us (-1: no quota) and cpu.cfs_period_us, as above.
std::optional<int> QuotaFromCfs(std::string_view quota, std::string_view period);

// The smallest quota on the way from this process's control group up to the root,
// in the hierarchies mounted under `root` (v2 directly, v1 as root/cpu or
// root/cpu,cpuacct); `self` is the text of /proc/self/cgroup. Nothing when no
// group on the way sets one.
std::optional<int> CgroupQuota(const std::string& root, std::string_view self);

// The processors in this process's affinity mask (sched_getaffinity), at least 1.
int AffinityProcessors();

// min(affinity mask, quota), at least 1. The paths are parameters so that tests can
// hand in a made-up control group.
int UsableProcessors(const std::string& cgroup_root = "/sys/fs/cgroup",
                     const std::string& self_cgroup = "/proc/self/cgroup");

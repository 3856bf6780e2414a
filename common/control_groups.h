// The control groups a process is in, as /proc/self/cgroup names them, and the walk
// from a group up to its hierarchy's root: what the processor count and the memory
// budget both read their limits from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One line of /proc/self/cgroup, "id:controllers:path": controllers empty for the v2
// hierarchy, a comma-separated list ("cpu,cpuacct") for a v1 one. Inside a cgroup
// namespace the path is "/" and the mount is the group itself.
struct ControlGroup {
  std::string controllers;
  std::string path;
};

// The lines of the text of /proc/self/cgroup that have all three fields.
std::vector<ControlGroup> ControlGroupsOf(std::string_view self);

// Whether a v1 line's controllers include `name`.
bool NamesController(const std::string& controllers, std::string_view name);

// `group` and every group above it up to the hierarchy's root ("/x/y", "/x", "").
std::vector<std::string> GroupAndAncestors(std::string group);

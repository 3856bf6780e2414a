// Reading /proc/self/cgroup and walking a group's ancestors (common/control_groups.h).
#include "common/control_groups.h"

#include <sstream>

std::vector<ControlGroup> ControlGroupsOf(std::string_view self) {
  std::vector<ControlGroup> groups;
  std::istringstream lines{std::string(self)};
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    // When the first colon is missing, first stays npos and the line is skipped; for "0::/x"
    // second is 2, so controllers comes out empty and path is "/x".
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    groups.push_back(ControlGroup{line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return groups;
}

bool NamesController(const std::string& controllers, std::string_view name) {
  std::istringstream names(controllers);
  // An empty controllers string yields no names, so a v2 line never matches.
  for (std::string n; std::getline(names, n, ',');)
    if (n == name) return true;
  return false;
}

std::vector<std::string> GroupAndAncestors(std::string group) {
  std::vector<std::string> chain;
  while (!group.empty() && group.back() == '/') group.pop_back();
  for (;;) {
    chain.push_back(group);
    const std::size_t slash = group.rfind('/');
    if (slash == std::string::npos) break;
    group.erase(slash);
  }
  return chain;
}

// Index lists and squeue's lines.
#include "cluster/array_ids.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace {

// The largest index SLURM takes is far below this; more is not an index list.
constexpr long long kMaxId = 100000000;

// Accepts only one to nine decimal digits, so the value cannot overflow and has no sign; any other
// character, empty text, or a value above kMaxId gives nothing, while leading zeros are read
// ("007" gives 7).
std::optional<int> Id(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > kMaxId) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::optional<std::vector<int>> ParseArrayIds(const std::string& given) {
  std::string text = given;
  // The brackets go first, then everything from the first '%' on: "[0-99%10]" becomes "0-99".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  text = text.substr(0, text.find('%'));
  std::set<int> ids;
  std::istringstream parts(text);
  std::string part;
  bool any = false;
  // Each comma-separated part is "a", "a-b" or either with ":step"; an empty part, as in "1,,2",
  // fails in Id and rejects the whole list.
  while (std::getline(parts, part, ',')) {
    any = true;
    std::string step_text = "1";
    if (const std::size_t colon = part.find(':'); colon != std::string::npos) {
      step_text = part.substr(colon + 1);
      part.erase(colon);
    }
    const std::size_t dash = part.find('-');
    const std::optional<int> first = Id(part.substr(0, dash));
    const std::optional<int> last = dash == std::string::npos ? first : Id(part.substr(dash + 1));
    const std::optional<int> step = Id(step_text);
    // A zero step would never advance, and a reversed range has no ids: both reject the list;
    // "0-6:2" gives 0, 2, 4, 6.
    if (!first || !last || !step || *step == 0 || *first > *last) return std::nullopt;
    for (long long i = *first; i <= *last; i += *step) ids.insert(static_cast<int>(i));
  }
  // A text with no part at all ("", "[]" or "%4") is not an index list.
  if (!any) return std::nullopt;
  return std::vector<int>(ids.begin(), ids.end());
}

// Each run of consecutive ids becomes one item: {0, 1, 2, 5, 7, 8} gives "0-2,5,7-8".
std::string ArrayIdList(const std::vector<int>& ids) {
  std::string list;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!list.empty()) list += ',';
    list += std::to_string(ids[i]);
    if (j > i) list += '-' + std::to_string(ids[j]);
    i = j + 1;
  }
  return list;
}

std::map<int, QueueState> QueuedTasks(const std::string& squeue_output, const std::string& script) {
  std::map<int, QueueState> tasks;
  std::istringstream lines(squeue_output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string ids, state;
    // Lines with fewer than two fields are skipped; the rest of the line, leading blanks dropped,
    // is the command, and only an exact match with script counts.
    if (!(fields >> ids >> state)) continue;
    std::string command;
    std::getline(fields >> std::ws, command);
    if (command != script) continue;
    const std::optional<std::vector<int>> list = ParseArrayIds(ids);
    if (!list) continue;
    // Any state beginning with REQUEUE is taken as pending.
    const QueueState s = state == "PENDING" || state.rfind("REQUEUE", 0) == 0 ? QueueState::kPending
                                                                               : QueueState::kRunning;
    // When an index appears on more than one line, the last line's state wins.
    for (int id : *list) tasks[id] = s;
  }
  return tasks;
}

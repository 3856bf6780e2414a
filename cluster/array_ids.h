// SLURM's job array index lists ("0-15", "1,3", "0-6:2", "0-99%10") and the array
// tasks of one batch script still in the queue.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The ids of an index list, ascending and each once; nothing for a text that is not
// one (a "%N" limit on tasks at once and enclosing brackets are allowed).
std::optional<std::vector<int>> ParseArrayIds(const std::string& text);

// The shortest index list of ascending ids: runs of consecutive ids as "a-b".
std::string ArrayIdList(const std::vector<int>& ids);

enum class QueueState { kPending, kRunning };

// The tasks of the batch script `script` in squeue's output, one task a line as
// "--noheader --array --format=%K %T %o" prints them: index, state, command. A task
// pending or requeued is pending; any other state in the queue is running.
std::map<int, QueueState> QueuedTasks(const std::string& squeue_output, const std::string& script);

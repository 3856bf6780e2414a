// Programs quelmo_slurm starts: SLURM's commands, whose output it reads, and quelmo
// itself, whose standard output goes to a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The exit status of a program run with argv (argv[0] looked up in PATH), its
// standard output into *out when out is given, standard error and input shared;
// 128 + the signal when a signal ended it, nothing when it could not be started.
std::optional<int> RunChild(const std::vector<std::string>& argv, std::string* out);

// The same with standard output into the file at out_path (created, mode 0644,
// truncated), standard input from /dev/null; argv[0] is a path.
std::optional<int> RunChildToFile(const std::vector<std::string>& argv, const std::string& out_path);

// The word as a POSIX shell reads it back: as it is when it holds only characters
// no shell treats specially, else in single quotes.
std::string ShellQuoted(const std::string& word);

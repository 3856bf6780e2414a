// What a program can say and read, found in its C++ sources, so that its manual page
// can be held to it: the messages it can print and the environment variables it reads.
//
// Messages are found by the house's conventions, not by a list kept beside the code:
// - a string literal ending in a full stop with a space in it is a message sentence
//   ("bad slice range.", " : file not stored."; leading spaces and colons dropped);
// - a literal beginning with "usage" is a usage message (its first line);
// - the first literal passed to Usage( or to a std::runtime_error is the reason that
//   follows a tool's name ("make_acquisition: no folder given").
// Variables are the literals passed to getenv and every literal that is a name with a
// module prefix (QUELMO_, RHP_, CBP_), which covers names kept in constants.
// Comments are ignored; adjacent literals are joined as the compiler joins them.
#pragma once

#include <set>
#include <string>
#include <vector>

struct SourceFacts {
  std::set<std::string> messages;
  std::set<std::string> variables;
};

// Adds what one source text holds.
void ScanSource(const std::string& text, SourceFacts* facts);

// The files and, transitively, the project headers they include ("dir/file.h",
// looked up in the project root and beside the including file), each once.
std::vector<std::string> WithIncludes(const std::vector<std::string>& files,
                                      const std::string& root);

// program -> its source files, from the "program<TAB>path" lines CMake writes.
std::vector<std::pair<std::string, std::vector<std::string>>> ReadProgramSources(
    const std::string& path);

// Every environment variable the programs read, in one list: the helpers that start a
// program clear them all before applying a test's own settings, so that no run
// inherits a setting from the developer's shell.
#pragma once

#include <stdlib.h>

// QUELMO_ISA is not cleared: ctest sets it to repeat the whole runs once per
// instruction set, and a test that needs another value sets its own.
inline constexpr const char* kProgramVariables[] = {"CBP_THREADS",   "RHP_O",         "RHP_D",
                                                    "RHP_Q",         "QUELMO_CORES",  "QUELMO_MEMORY",
                                                    "QUELMO_PROGRESS", "QUELMO_CENTRE_SLOPE", "QUELMO_TURN", "QUELMO_RINGS",
                                                    "QUELMO_ANGLES"};

inline void ClearProgramVariables() {
  for (const char* name : kProgramVariables) unsetenv(name);
}

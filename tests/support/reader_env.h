// Tests that call the projection input in-process start from an environment
// without any of the programs' variables.
#pragma once

#include "tests/support/program_env.h"

inline void ClearReaderEnvironment() { ClearProgramVariables(); }

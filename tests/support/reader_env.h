// Tests that call the projection input in-process start from an environment
// without the reader's overrides.
#pragma once

#include <stdlib.h>

inline void ClearReaderEnvironment() {
  unsetenv("RHP_O");
  unsetenv("RHP_D");
  unsetenv("RHP_Q");
}

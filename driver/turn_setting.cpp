// QUELMO_TURN, read once (see turn_setting.h).
#include "driver/turn_setting.h"

#include <cstdlib>
#include <optional>

#include "common/error.h"

// Parses QUELMO_TURN from the environment once, ending the run when ParseTurn rejects its value.
Turn ReadTurn() {
  const std::optional<Turn> turn = ParseTurn(std::getenv("QUELMO_TURN"));
  if (!turn) Error("bad QUELMO_TURN.");
  return *turn;
}

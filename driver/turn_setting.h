// QUELMO_TURN: whether the views of a scan span a half turn (unset or "half") or a
// full turn ("full").
#pragma once

#include "engine/full_turn.h"

// The turn QUELMO_TURN names; any other value ends the run with "bad QUELMO_TURN.".
Turn ReadTurn();

// Helpers shared by the kernel tests: random quantised rows and their reference
// tables, chord walks that stay on the table, and bit-for-bit comparison of cells.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine/backproject_row.h"

// n values uniform in -1024 .. 1024 (a filtered row after quantisation).
std::vector<std::int32_t> RandomQuantised(std::mt19937& rng, int n);

// The (value, slope) table of a quantised row, entries -1 .. n (zero beyond the row).
std::vector<Entry> ReferenceTable(const std::vector<std::int32_t>& a);

// A start coordinate and step for count cells over a row of n channels, every
// coordinate in 0 .. (n + 2) 2^18 - 1, i.e. table indices -1 .. n. end 0:
// anywhere; 1: first cell on entry -1 at weight 0, climbing; 2: first cell on
// entry n at weight 511, falling; 3: step exactly +-2^18 or 0 (angles 0, 90, 180
// degrees).
struct ChordStart {
  std::int64_t y;
  std::int32_t step;
};
ChordStart RandomChordStart(std::mt19937& rng, int n, int count, int end);

// Equal bit patterns (cells may hold any integer, NaN patterns included).
bool SameBits(const std::vector<float>& a, const std::vector<float>& b);

// The scalar row kernel the engine runs where it adds views one at a time: the
// reference's per-cell step, written so the compiler keeps the coordinate, the
// cell pointer and the table in registers (a four-way unrolled variant measured
// slower on x86-64 without -m flags).
#include <bit>

#include "engine/backproject_row.h"

namespace {

inline void AddOne(float* cell, std::int32_t y, const Entry* table) {
  const Entry t = table[(y >> 18) - 1];
  const std::int32_t add = t.value * 512 + ((y >> 9) & 511) * t.slope;
  *cell = std::bit_cast<float>(std::bit_cast<std::int32_t>(*cell) + add);
}

}  // namespace

void BackprojectRowScalar(float* cells, int count, std::int32_t y, std::int32_t step,
                        const Entry* table) {
  for (float* const end = cells + count; cells != end; ++cells) {
    AddOne(cells, y, table);
    y += step;
  }
}

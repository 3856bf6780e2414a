// Fast back projection of one chord. For now a scalar loop unrolled by four with
// the coordinates of the four cells formed from one base, so the four table
// fetches are independent; the tail goes through the same per-cell step. Later
// work (intrinsics, -m flags) belongs in this file only.
#include <bit>

#include "engine/backproject_row.h"

namespace {

inline void AddOne(float* cell, std::int32_t y, const Entry* table) {
  const Entry& t = table[(y >> 18) - 1];
  const std::int32_t add = t.value * 512 + ((y >> 9) & 511) * t.slope;
  *cell = std::bit_cast<float>(std::bit_cast<std::int32_t>(*cell) + add);
}

}  // namespace

void BackprojectRowFast(float* cells, int count, std::int32_t y, std::int32_t step,
                        const Entry* table) {
  int c = 0;
  // The unrolled body forms y + 3 step, which the reference also reaches (as the
  // coordinate of cell c + 3), so no intermediate exceeds the reference's range.
  for (; c + 4 <= count; c += 4) {
    AddOne(cells + c, y, table);
    AddOne(cells + c + 1, y + step, table);
    AddOne(cells + c + 2, y + 2 * step, table);
    AddOne(cells + c + 3, y + 3 * step, table);
    y += 4 * step;
  }
  for (; c < count; ++c) {
    AddOne(cells + c, y, table);
    y += step;
  }
}

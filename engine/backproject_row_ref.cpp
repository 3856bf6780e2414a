// Reference back projection of one chord: one statement per step of the
// fixed-point rule in backproject_row.h. Reviewers check this one against the
// maths; the scalar twin and the tiled kernels are checked against this one.
#include <bit>

#include "engine/backproject_row.h"

void BackprojectRowRef(float* cells, int count, std::int32_t y, std::int32_t step,
                       const Entry* table) {
  for (int c = 0; c < count; ++c) {
    const std::int32_t e = (y >> 18) - 1;
    const std::int32_t w = (y >> 9) & 511;
    const std::int32_t add = table[e].value * 512 + w * table[e].slope;
    cells[c] = std::bit_cast<float>(std::bit_cast<std::int32_t>(cells[c]) + add);
    y += step;
  }
}

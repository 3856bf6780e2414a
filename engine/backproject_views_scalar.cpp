// Packed tables and the scalar tiled back projection: blocks of cells kept in a
// small local array while every view of the group is added, one cell at a time
// with the same per-cell step as the reference. It is the plain statement of what
// the SIMD twins compute, and the tests hold them to it. The engine does not run
// it: without AVX2 it adds view by view through the row kernel, which measured
// faster (kernels.h).
#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/backproject_views.h"

void PackTable(const std::int32_t* a, int n, std::uint32_t* table) {
  const int words = PackedTableWords(n);
  std::uint32_t* const entry = table + kTableLead;  // entry 0
  std::fill(table, entry - 1, 0u);
  entry[-1] = n > 0 ? static_cast<std::uint32_t>(a[0]) << 16 : 0u;
  for (int j = 0; j < n; ++j) {
    const std::int32_t next = j + 1 < n ? a[j + 1] : 0;
    entry[j] = (static_cast<std::uint32_t>(a[j]) & 0xFFFFu) | static_cast<std::uint32_t>(next - a[j]) << 16;
  }
  std::fill(entry + n, table + words, 0u);
}

void BackprojectViewsScalar(float* cells, int count, const ViewChord* views, int nviews) {
  constexpr int kBlock = 64;
  std::int32_t sum[kBlock];
  for (int c0 = 0; c0 < count; c0 += kBlock) {
    const int cn = std::min(kBlock, count - c0);
    for (int c = 0; c < cn; ++c) sum[c] = std::bit_cast<std::int32_t>(cells[c0 + c]);
    for (int g = 0; g < nviews; ++g) {
      const ViewChord& v = views[g];
      // Rebased: entry (y >> 18) - 1 + (yr >> 18) with a coordinate yr that stays
      // within -64 .. 64 channels of the block's first cell.
      const std::int64_t y = v.y + std::int64_t{c0} * v.step;
      const std::uint32_t* const entry = v.table + kTableLead + (y >> 18);
      std::int32_t yr = static_cast<std::int32_t>(y & ((1 << 18) - 1));
      for (int c = 0; c < cn; ++c, yr += v.step) {
        const std::uint32_t word = entry[(yr >> 18) - 1];
        const std::int32_t value = static_cast<std::int16_t>(word & 0xFFFFu);
        const std::int32_t slope = static_cast<std::int16_t>(word >> 16);
        sum[c] += value * 512 + ((yr >> 9) & 511) * slope;
      }
    }
    for (int c = 0; c < cn; ++c) cells[c0 + c] = std::bit_cast<float>(sum[c]);
  }
}

// Pair tables and the portable tiled back projection, written with the
// compiler's vector extensions only (4 lanes of 32 bits): GCC and Clang turn it
// into SSE2 on any x86-64 and NEON on 64-bit ARM, with no code of either here.
//
// Neither has a permute by variable offsets that both compilers emit well (SSE2
// has none), so the portable kernel fetches each cell's entry with a scalar load
// and does the rest in lanes. Its table is therefore laid out for that: entry e
// is a pair of floats (512 a_e, a_{e+1} - a_e) in 8 bytes, fetched by one 64-bit
// load per cell; two such loads fill a register and two fixed shuffles part the
// values from the slopes.
//
// Exactness in floats. 512 a_e, the slope and w are integers of at most 2^19,
// 2^11 and 2^9 in magnitude, so w * slope (below 2^20) and 512 a_e + w * slope
// (at most 2^19, being 512 times a value between a_e and a_{e+1}) are exact
// floats: every integer up to 2^24 is one. A sum of at most 32 such contributions
// stays within 2^24 and is exact too; every 32 views the float sums are converted
// (exactly) and added to the 32-bit integer cells. Nothing is rounded, so the cells
// end with the integers of the reference row kernel, whatever the order.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/backproject_views.h"

namespace {

using V4i = std::int32_t __attribute__((vector_size(16)));
using V4f = float __attribute__((vector_size(16)));
using V2u = std::uint64_t __attribute__((vector_size(16)));

constexpr int kBlock = 16;       // cells per block: four registers
constexpr int kExactViews = 32;  // views whose float sums stay exact (32 * 2^19 = 2^24)

// Rebasing. A cell at the 64-bit coordinate Y = q 2^18 + y reads entry
// (Y >> 18) - 1 = q - 1 + (y >> 18), at words 2 q + 2 (y >> 18) of the pair table,
// and its weight (Y >> 9) & 511 = (y >> 9) & 511. So with base = table + 2 q a
// small y of either sign serves, and PairAt(base, y >> 18) is the cell's entry.
inline std::uint64_t PairAt(const std::uint32_t* base, std::int64_t i) {
  std::uint64_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(base) + 8 * i, sizeof word);
  return word;
}

// The even lanes (the values) and the odd lanes (the slopes) of the pairs in lo:hi:
// a fixed shuffle, a copy of bits. __builtin_shufflevector is Clang's spelling and
// GCC's from 12 on; older GCC has only __builtin_shuffle with a mask register.
#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define QUELMO_HAS_SHUFFLEVECTOR 1
#endif
#endif
#if defined(QUELMO_HAS_SHUFFLEVECTOR)
inline V4f EvenLanes(V4f lo, V4f hi) { return __builtin_shufflevector(lo, hi, 0, 2, 4, 6); }
inline V4f OddLanes(V4f lo, V4f hi) { return __builtin_shufflevector(lo, hi, 1, 3, 5, 7); }
#else
inline V4f EvenLanes(V4f lo, V4f hi) { return __builtin_shuffle(lo, hi, V4i{0, 2, 4, 6}); }
inline V4f OddLanes(V4f lo, V4f hi) { return __builtin_shuffle(lo, hi, V4i{1, 3, 5, 7}); }
#endif

// One cell's contribution at the small coordinate y over base, as an integer.
inline std::int32_t Contribution(const std::uint32_t* base, std::int32_t y) {
  const float value512 = std::bit_cast<float>(base[2 * (y >> 18)]);
  const float slope = std::bit_cast<float>(base[2 * (y >> 18) + 1]);
  return static_cast<std::int32_t>(value512 + static_cast<float>((y >> 9) & 511) * slope);
}

// The contributions of 4 consecutive cells of one view: lane c at the small
// coordinate yc + c step, whose weights come from the lanes of yl (the same
// coordinates); advances yc and yl by 4 cells.
inline V4f FourCells(const std::uint32_t* base, std::int64_t& yc, std::int64_t step, V4i& yl, V4i step4) {
  const std::int64_t i0 = yc >> 18, i1 = (yc + step) >> 18, i2 = (yc + 2 * step) >> 18, i3 = (yc + 3 * step) >> 18;
  yc += 4 * step;
  const V4f lo = std::bit_cast<V4f>(V2u{PairAt(base, i0), PairAt(base, i1)});
  const V4f hi = std::bit_cast<V4f>(V2u{PairAt(base, i2), PairAt(base, i3)});
  const V4f value512 = EvenLanes(lo, hi);
  const V4f slope = OddLanes(lo, hi);
  const V4f w = __builtin_convertvector((yl >> 9) & 511, V4f);
  yl += step4;
  return value512 + w * slope;
}

inline void AddSum(float* cells, V4f sum) {
  V4i cell;
  std::memcpy(&cell, cells, sizeof cell);
  cell += __builtin_convertvector(sum, V4i);
  std::memcpy(cells, &cell, sizeof cell);
}

// Each view's walk along the chord: the coordinate of the block's first cell,
// moved on by a block at a time, and the lanes' offsets c step.
struct Walk {
  std::int64_t y[kExactViews];
  std::int64_t step[kExactViews];
  const std::uint32_t* table[kExactViews];
  V4i offsets[kExactViews];
};

// Adds views[0 .. nviews-1], nviews <= kExactViews, to the full blocks of 16
// cells of the chord (cells 0 .. blocks * 16 - 1), each block's sums in four
// registers while the views pass.
void AddFullBlocks(float* cells, int blocks, const ViewChord* views, int nviews) {
  const V4i lane = {0, 1, 2, 3};
  Walk w;
  for (int g = 0; g < nviews; ++g) {
    w.y[g] = views[g].y;
    w.step[g] = views[g].step;
    w.table[g] = views[g].table;
    w.offsets[g] = lane * views[g].step;
  }
  for (int b = 0; b < blocks; ++b) {
    V4f sum0 = {}, sum1 = {}, sum2 = {}, sum3 = {};
    for (int g = 0; g < nviews; ++g) {
      const std::int64_t y = w.y[g], step = w.step[g];
      w.y[g] = y + kBlock * step;
      // Rebased onto the whole part of the block's first coordinate.
      const std::uint32_t* const base = w.table[g] + 2 * (y >> 18);
      std::int64_t yc = y & ((1 << 18) - 1);
      V4i yl = static_cast<std::int32_t>(yc) + w.offsets[g];
      const V4i step4 = V4i{} + static_cast<std::int32_t>(4 * step);
      sum0 += FourCells(base, yc, step, yl, step4);
      sum1 += FourCells(base, yc, step, yl, step4);
      sum2 += FourCells(base, yc, step, yl, step4);
      sum3 += FourCells(base, yc, step, yl, step4);
    }
    float* const block = cells + b * kBlock;
    AddSum(block, sum0);
    AddSum(block + 4, sum1);
    AddSum(block + 8, sum2);
    AddSum(block + 12, sum3);
  }
}

}  // namespace

void PackPairTable(const std::int32_t* a, int n, std::uint32_t* table) {
  const auto pair = [table](int e, std::int32_t value, std::int32_t slope) {
    table[2 * (e + 1)] = std::bit_cast<std::uint32_t>(static_cast<float>(value * 512));
    table[2 * (e + 1) + 1] = std::bit_cast<std::uint32_t>(static_cast<float>(slope));
  };
  pair(-1, 0, n > 0 ? a[0] : 0);
  for (int j = 0; j < n; ++j) pair(j, a[j], (j + 1 < n ? a[j + 1] : 0) - a[j]);
  pair(n, 0, 0);
  std::fill(table + 2 * (n + 2), table + PairTableWords(n), 0u);
}

void BackprojectViewsPortable(float* cells, int count, const ViewChord* views, int nviews) {
  const int blocks = count / kBlock;
  for (int g0 = 0; g0 < nviews; g0 += kExactViews)
    AddFullBlocks(cells, blocks, views + g0, std::min(kExactViews, nviews - g0));
  // The last cells of the chord, one at a time.
  for (int c = blocks * kBlock; c < count; ++c) {
    std::int32_t sum = std::bit_cast<std::int32_t>(cells[c]);
    for (int g = 0; g < nviews; ++g) {
      const std::int64_t y = views[g].y + std::int64_t{c} * views[g].step;
      sum += Contribution(views[g].table + 2 * (y >> 18), static_cast<std::int32_t>(y & ((1 << 18) - 1)));
    }
    cells[c] = std::bit_cast<float>(sum);
  }
}

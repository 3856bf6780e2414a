// AVX2 kernels of the fast path: the tiled back projection (8 cells per
// register) and the filtering of 4 views side by side. Compiled for any x86-64;
// only these functions carry AVX2 instructions (target attributes), and the
// engine calls them only where the processor reports avx2. The exactness
// argument is that of simd_avx512.cpp, with half the lanes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/backproject_views.h"
#include "engine/filter.h"
#include "engine/lane_layout.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define QUELMO_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int kLanes = 8;       // cells per register
constexpr int kViewChunk = 64;  // views walked together (a multiple of 8)

// Each view's walk along the chord, kept as the whole part q = y >> 18 and the
// fraction r (0 <= r < 2^18) of the coordinate of the block's first cell, in
// arrays that 8 views at a time are read from and written to in 32-bit lanes:
// moving on by 8 cells adds at most 2^21 to r, so both parts stay in 32 bits for
// every width the engine sizes. Entries gn .. kViewChunk-1 of a chunk hold a
// harmless copy (step 0) so the 8-wide passes need no masks.
struct Walk {
  alignas(32) std::int32_t q[kViewChunk];        // y >> 18
  alignas(32) std::int32_t r[kViewChunk];        // y & (2^18 - 1)
  alignas(32) std::int32_t step8[kViewChunk];    // kLanes * step
  alignas(32) std::int32_t lowFull[kViewChunk];  // min(0, 7 step): lowest lane of a full block
  alignas(32) std::int32_t lowTail[kViewChunk];  // min(0, last step) for the chord's tail block
  alignas(32) std::int32_t start[kViewChunk];    // word of the block's lowest entry
  alignas(32) std::int32_t yl[kViewChunk];       // lane 0's small coordinate in the window
  const std::uint32_t* table[kViewChunk];        // the view's packed table
  __m256i offsets[kViewChunk];                   // lane * step
};

// For the block at the views' current coordinates: the word of the lowest entry
// any lane reads (the window starts there and holds 8 words, since 8 cells whose
// coordinates are at most 2^18 apart fall on at most 8 consecutive entries) and
// lane 0's coordinate relative to it, whose bits 18 and up are the lane's word in
// the window (see backproject_views.h); then moves every view on by 8 cells.
QUELMO_AVX2 inline void PlaceWindows(Walk* w, const std::int32_t* low, int gn) {
  const __m256i fraction = _mm256_set1_epi32((1 << 18) - 1);
  const __m256i lead = _mm256_set1_epi32(kTableLead - 1);
  for (int g = 0; g < gn; g += 8) {
    const __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(w->q + g));
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(w->r + g));
    // Entries below lane 0's: 0 when climbing, up to 7 when falling.
    const __m256i below = _mm256_srai_epi32(
        _mm256_add_epi32(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(low + g))), 18);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w->start + g), _mm256_add_epi32(_mm256_add_epi32(q, lead), below));
    _mm256_store_si256(reinterpret_cast<__m256i*>(w->yl + g), _mm256_sub_epi32(r, _mm256_slli_epi32(below, 18)));
    const __m256i next = _mm256_add_epi32(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(w->step8 + g)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(w->q + g), _mm256_add_epi32(q, _mm256_srai_epi32(next, 18)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(w->r + g), _mm256_and_si256(next, fraction));
  }
}

// Adds the views of the walk to the cells of one block (mask: the cells of the
// chord). One unaligned 8-word load is the window, and vpermd fetches each
// lane's entry from it by the lane's word (bits 18 and up; vpermd reads 3 bits).
QUELMO_AVX2 inline void AddBlock(float* cells, __m256i mask, const Walk& w, int gn) {
  const __m256i weightMask = _mm256_set1_epi32(511 << 16);
  const __m256i unitWeight = _mm256_set1_epi32(512);
  int* const out = reinterpret_cast<int*>(cells);
  __m256i sum = _mm256_maskload_epi32(out, mask);
  for (int g = 0; g < gn; ++g) {
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.table[g] + w.start[g]));
    const __m256i yl = _mm256_add_epi32(_mm256_set1_epi32(w.yl[g]), w.offsets[g]);
    const __m256i entry = _mm256_permutevar8x32_epi32(window, _mm256_srli_epi32(yl, 18));
    // (512, w) as a 16-bit pair: w = (Y >> 9) & 511 moved to the upper half.
    const __m256i weight = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(yl, 7), weightMask), unitWeight);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(entry, weight));
  }
  _mm256_maskstore_epi32(out, mask, sum);
}

}  // namespace

QUELMO_AVX2 void BackprojectViewsAvx2(float* cells, int count, const ViewChord* views, int nviews) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int full = count / kLanes, last = count % kLanes - 1;
  Walk w;
  for (int g0 = 0; g0 < nviews; g0 += kViewChunk) {
    const int gn = std::min(kViewChunk, nviews - g0);
    for (int g = 0; g < kViewChunk; ++g) {
      const ViewChord& v = views[g0 + (g < gn ? g : 0)];
      const std::int32_t step = g < gn ? v.step : 0;
      w.q[g] = static_cast<std::int32_t>(v.y >> 18);
      w.r[g] = static_cast<std::int32_t>(v.y & ((1 << 18) - 1));
      w.step8[g] = kLanes * step;
      w.lowFull[g] = std::min(0, (kLanes - 1) * step);
      w.lowTail[g] = std::min(0, std::max(last, 0) * step);
      w.table[g] = v.table;
      w.offsets[g] = _mm256_mullo_epi32(lane, _mm256_set1_epi32(step));
    }
    const int gp = (gn + 7) / 8 * 8;
    for (int b = 0; b < full; ++b) {
      PlaceWindows(&w, w.lowFull, gp);
      AddBlock(cells + b * kLanes, _mm256_set1_epi32(-1), w, gn);
    }
    if (last >= 0) {
      PlaceWindows(&w, w.lowTail, gp);
      AddBlock(cells + full * kLanes, _mm256_cmpgt_epi32(_mm256_set1_epi32(last + 1), lane), w, gn);
    }
  }
}

namespace {

#define QUELMO_LANE_TARGET QUELMO_AVX2
struct Lanes {
  using V = __m256d;
  static constexpr int kViews = 4;  // views per register of 64-bit floats
  QUELMO_LANE_TARGET static V Load(const double* p) { return _mm256_load_pd(p); }
  QUELMO_LANE_TARGET static void Store(double* p, V v) { _mm256_store_pd(p, v); }
  QUELMO_LANE_TARGET static V Set1(double d) { return _mm256_set1_pd(d); }
  QUELMO_LANE_TARGET static V Add(V a, V b) { return _mm256_add_pd(a, b); }
  QUELMO_LANE_TARGET static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
  QUELMO_LANE_TARGET static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
};
#include "engine/filter_lanes.inc"
#undef QUELMO_LANE_TARGET

}  // namespace

QUELMO_AVX2 void FilterViewsAvx2(int n, int l, const Complex* E, const Complex* G,
                                 const float* const* p, float* const* q, int count, double* x) {
  FilterSideBySide(n, l, E, G, p, q, count, x);
}

#endif  // x86-64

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
constexpr int kViewChunk = 64;  // views whose lane offsets are kept at once

// Adds views[0 .. nviews-1] to the cells of one block (mask: the cells of the
// chord; last: the highest lane in it). The window is 16 words, two registers:
// vpermd fetches from each by the low 3 bits of the offset and bit 3 picks one.
QUELMO_AVX2 inline void Block(float* cells, __m256i mask, int c0, int last, const ViewChord* views,
                              const __m256i* offsets, int nviews) {
  const __m256i weightMask = _mm256_set1_epi32(511 << 16);
  const __m256i unitWeight = _mm256_set1_epi32(512);
  int* const out = reinterpret_cast<int*>(cells);
  __m256i sum = _mm256_maskload_epi32(out, mask);
  for (int g = 0; g < nviews; ++g) {
    const ViewChord& v = views[g];
    const std::int64_t y = v.y + std::int64_t{c0} * v.step;
    const std::int64_t q = y >> 18;
    const std::int32_t r = static_cast<std::int32_t>(y & ((1 << 18) - 1));
    const std::int32_t low = v.step >= 0 ? r : r + last * v.step;
    const std::int64_t lowWord = kTableLead - 1 + q + (low >> 18);
    const std::int64_t start = lowWord & ~std::int64_t{kLanes - 1};
    const std::int32_t s = static_cast<std::int32_t>(kTableLead - 1 + q - start);
    const __m256i yl = _mm256_add_epi32(_mm256_set1_epi32(r + s * (1 << 18)), offsets[g]);
    const __m256i offset = _mm256_srli_epi32(yl, 18);
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.table + start));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.table + start + kLanes));
    const __m256 fromLo = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lo, offset));
    const __m256 fromHi = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(hi, offset));
    const __m256i entry = _mm256_castps_si256(
        _mm256_blendv_ps(fromLo, fromHi, _mm256_castsi256_ps(_mm256_slli_epi32(offset, 28))));
    const __m256i weight = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(yl, 7), weightMask), unitWeight);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(entry, weight));
  }
  _mm256_maskstore_epi32(out, mask, sum);
}

}  // namespace

QUELMO_AVX2 void BackprojectViewsAvx2(float* cells, int count, const ViewChord* views, int nviews) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i offsets[kViewChunk];
  for (int g0 = 0; g0 < nviews; g0 += kViewChunk) {
    const int gn = std::min(kViewChunk, nviews - g0);
    for (int g = 0; g < gn; ++g) offsets[g] = _mm256_mullo_epi32(lane, _mm256_set1_epi32(views[g0 + g].step));
    int c0 = 0;
    for (; c0 + kLanes <= count; c0 += kLanes)
      Block(cells + c0, _mm256_set1_epi32(-1), c0, kLanes - 1, views + g0, offsets, gn);
    if (c0 < count) {
      const int rest = count - c0;
      Block(cells + c0, _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), lane), c0, rest - 1, views + g0, offsets, gn);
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

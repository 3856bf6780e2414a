// AVX-512 kernels of the fast path: the tiled back projection (16 cells per
// register) and the filtering of 8 views side by side. Compiled for any x86-64;
// only these functions carry AVX-512 instructions (target attributes), and the
// engine calls them only where the processor reports avx512f, bw and vl.
//
// Exactness. Back projection: integer lanes, the derivation is in
// backproject_views.h. Filtering: each lane performs the scalar sequence of
// filter.cpp and fft.cpp, one IEEE multiplication, addition or subtraction per
// scalar one, with the same operands; the build keeps a*b+c unfused
// (-ffp-contract=off), so no lane rounds differently from the scalar code.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/backproject_views.h"
#include "engine/filter.h"
#include "engine/lane_layout.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define QUELMO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

namespace {

constexpr int kLanes = 16;      // cells per register
constexpr int kViewChunk = 64;  // views walked together (a multiple of 8)

// Each view's walk along the chord, in arrays that 8 views at a time are read
// from and written to in 64-bit lanes. Entries gn .. kViewChunk-1 of a chunk hold
// a harmless copy (step 0) so the 8-wide passes need no masks.
struct Walk {
  alignas(64) std::int64_t y[kViewChunk];         // coordinate of the block's first cell
  alignas(64) std::int64_t step16[kViewChunk];    // kLanes * step
  alignas(64) std::int64_t lowFull[kViewChunk];   // min(0, 15 step): lowest lane of a full block
  alignas(64) std::int64_t lowTail[kViewChunk];   // min(0, last step) for the chord's tail block
  alignas(64) std::int64_t table[kViewChunk];     // address of the packed table
  alignas(64) std::int64_t window[kViewChunk];    // address of the block's window
  alignas(64) std::int32_t yl[kViewChunk];        // r + s 2^18: lane 0's small coordinate
  __m512i offsets[kViewChunk];                    // lane * step
};

// For the block at the views' current coordinates: the aligned window of each
// view and lane 0's coordinate within it (see backproject_views.h); then moves
// every view on to the next block.
QUELMO_AVX512 inline void PlaceWindows(Walk* w, const std::int64_t* low, int gn) {
  const __m512i fraction = _mm512_set1_epi64((1 << 18) - 1);
  const __m512i lead = _mm512_set1_epi64(kTableLead - 1);
  const __m512i align = _mm512_set1_epi64(~std::int64_t{kLanes - 1});
  for (int g = 0; g < gn; g += 8) {
    const __m512i y = _mm512_load_si512(w->y + g);
    const __m512i q = _mm512_add_epi64(_mm512_maskz_srai_epi64(0xFF, y, 18), lead);  // word of entry e + 1 ... minus 1
    const __m512i r = _mm512_and_si512(y, fraction);
    const __m512i lowest = _mm512_add_epi64(r, _mm512_load_si512(low + g));
    const __m512i start = _mm512_and_si512(_mm512_add_epi64(q, _mm512_maskz_srai_epi64(0xFF, lowest, 18)), align);
    const __m512i yl = _mm512_add_epi64(r, _mm512_maskz_slli_epi64(0xFF, _mm512_sub_epi64(q, start), 18));
    _mm512_store_si512(w->window + g,
                       _mm512_add_epi64(_mm512_load_si512(w->table + g), _mm512_maskz_slli_epi64(0xFF, start, 2)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(w->yl + g), _mm512_maskz_cvtepi64_epi32(0xFF, yl));
    _mm512_store_si512(w->y + g, _mm512_add_epi64(y, _mm512_load_si512(w->step16 + g)));
  }
}

// Adds the views of the walk to the cells of one block (mask: the cells of the chord).
QUELMO_AVX512 inline void AddBlock(float* cells, __mmask16 mask, const Walk& w, int gn) {
  const __m512i weightMask = _mm512_set1_epi32(511 << 16);
  const __m512i unitWeight = _mm512_set1_epi32(512);
  __m512i sum = _mm512_maskz_loadu_epi32(mask, cells);
  for (int g = 0; g < gn; ++g) {
    const std::uint32_t* const window = reinterpret_cast<const std::uint32_t*>(w.window[g]);
    const __m512i yl = _mm512_add_epi32(_mm512_set1_epi32(w.yl[g]), w.offsets[g]);
    // (Full-mask forms of the shifts: g++ 12 warns about the unmasked ones.)
    const __m512i offset = _mm512_maskz_srli_epi32(0xFFFF, yl, 18);
    const __m512i entry =
        _mm512_permutex2var_epi32(_mm512_loadu_si512(window), offset, _mm512_loadu_si512(window + kLanes));
    // (512, w) as a 16-bit pair: w = (Y >> 9) & 511 moved to the upper half.
    const __m512i weight =
        _mm512_ternarylogic_epi32(_mm512_maskz_slli_epi32(0xFFFF, yl, 7), weightMask, unitWeight, 0xEA);
    sum = _mm512_add_epi32(sum, _mm512_madd_epi16(entry, weight));
  }
  _mm512_mask_storeu_epi32(cells, mask, sum);
}

}  // namespace

QUELMO_AVX512 void BackprojectViewsAvx512(float* cells, int count, const ViewChord* views, int nviews) {
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int full = count / kLanes, last = count % kLanes - 1;
  Walk w;
  for (int g0 = 0; g0 < nviews; g0 += kViewChunk) {
    const int gn = std::min(kViewChunk, nviews - g0);
    for (int g = 0; g < kViewChunk; ++g) {
      const ViewChord& v = views[g0 + (g < gn ? g : 0)];
      const std::int32_t step = g < gn ? v.step : 0;
      w.y[g] = v.y;
      w.step16[g] = std::int64_t{kLanes} * step;
      w.lowFull[g] = std::min(0, (kLanes - 1) * step);
      w.lowTail[g] = std::min(0, std::max(last, 0) * step);
      w.table[g] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(v.table));
      w.offsets[g] = _mm512_mullo_epi32(lane, _mm512_set1_epi32(step));
    }
    const int gp = (gn + 7) / 8 * 8;
    for (int b = 0; b < full; ++b) {
      PlaceWindows(&w, w.lowFull, gp);
      AddBlock(cells + b * kLanes, 0xFFFF, w, gn);
    }
    if (last >= 0) {
      PlaceWindows(&w, w.lowTail, gp);
      AddBlock(cells + full * kLanes, static_cast<__mmask16>((1u << (last + 1)) - 1), w, gn);
    }
  }
}

namespace {

#define QUELMO_LANE_TARGET QUELMO_AVX512
struct Lanes {
  using V = __m512d;
  static constexpr int kViews = 8;  // views per register of 64-bit floats
  QUELMO_LANE_TARGET static V Load(const double* p) { return _mm512_load_pd(p); }
  QUELMO_LANE_TARGET static void Store(double* p, V v) { _mm512_store_pd(p, v); }
  QUELMO_LANE_TARGET static V Set1(double d) { return _mm512_set1_pd(d); }
  QUELMO_LANE_TARGET static V Add(V a, V b) { return _mm512_add_pd(a, b); }
  QUELMO_LANE_TARGET static V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
  QUELMO_LANE_TARGET static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
};
#include "engine/filter_lanes.inc"
#undef QUELMO_LANE_TARGET

}  // namespace

QUELMO_AVX512 void FilterViewsAvx512(int n, int l, const Complex* E, const Complex* G,
                                     const float* const* p, float* const* q, int count, double* x) {
  FilterSideBySide(n, l, E, G, p, q, count, x);
}

#endif  // x86-64

// Filtering of the views: each view's padded row transformed, multiplied by the
// kernel's transform and transformed back, the first n values narrowed to floats.
// The scalar version is the engine's plain path; the lane versions filter 4
// (AVX2) or 8 (AVX-512) views side by side, one view per lane of 64-bit floats,
// and every lane goes through the very operations of the scalar version in the
// same order (the same multiplications, additions and subtractions of the same
// operands), so each view comes out with the same bits. What is reorganised is
// only where values sit: the padded row is written straight into bit-reversed
// places, the product with the kernel is written into bit-reversed places for
// the inverse, and the last inverse stage computes only the real parts the row
// keeps. No value that is kept is computed differently.
#pragma once

#include "engine/fft.h"

// One view: z (l complex values of scratch) receives the zero-padded row (channel
// j at lh + j, lh = l / 2), FFT, times G, inverse FFT; q[j] = float(z[j].re) for
// j = 0 .. n-1. n <= l / 2.
void FilterView(int n, int l, const Complex* E, const Complex* G, const float* p, float* q,
                Complex* z);

// Doubles of 64-byte aligned scratch the lane versions need for length l.
constexpr long FilterScratchDoubles(int l, int lanes) { return 2L * l * lanes; }

// Views p[0 .. count-1] into q[0 .. count-1], count <= 4 (AVX2) or 8 (AVX-512);
// unused lanes compute on zeros. On return the scratch still holds the real parts
// before narrowing: value j of lane v at scratch[2 * lanes * j + v], j < n.
// x86-64 only, where the processor has the set.
#if defined(__x86_64__)
void FilterViewsAvx2(int n, int l, const Complex* E, const Complex* G, const float* const* p,
                     float* const* q, int count, double* scratch);
void FilterViewsAvx512(int n, int l, const Complex* E, const Complex* G, const float* const* p,
                       float* const* q, int count, double* scratch);
#endif

using FilterViewsFn = void (*)(int, int, const Complex*, const Complex*, const float* const*, float* const*,
                               int, double*);
